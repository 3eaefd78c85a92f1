/*
 * Writes the magic and one compressed frame to a temporary file, then moves that file over the
 * output. write_payload drives it: for each plan entry a record header and the file's data go
 * through FrameWriter, which gathers them in a staging buffer and hands full buffers to zstd. An
 * end marker follows the last record, and finish closes the frame. The bytes fed in must add up to
 * the plan's container size, because that size is pledged to zstd before the first byte.
 */
#include "packer/payload_writer.h"

#include <zstd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "packer/file_access.h"
#include "packer/interrupt_cleanup.h"
#include "packer/process_id.h"
#include "packer/system_files.h"
#include "packer/text.h"
#include "format/container.h"

namespace vornix::packer {

namespace fs = std::filesystem;

namespace {

// Input is gathered into this much before each compressor call.
constexpr std::size_t kStagingBytes = 1 << 20;

[[noreturn]] void fail(const fs::path& path, const std::string& text) {
  throw Failure(Failure::input, display_path(path), text);
}

// zstd returns sizes and error codes in the same size_t, so a result has to pass through here
// before it is used as a number.
void check_zstd(std::size_t result, const char* what) {
  if (ZSTD_isError(result)) {
    throw Failure(Failure::input, std::string("zstd: ") + what + ": " + ZSTD_getErrorName(result));
  }
}

// zstd cuts the content into jobs that its workers compress side by side; by default a job
// spans four windows, which puts a whole application of a few tens of megabytes into one
// job on one core. Half the content, rounded up to a MiB, keeps two cores busy for a ratio
// cost of a few hundredths of a percent. Each job's input is held in memory while it is
// compressed, so a job never spans more than zstd's own four windows: memory stays bounded
// however large the content. It depends on the content and the window alone, so the frame
// is the same for any number of threads.
int job_size_for(std::uint64_t content_size, int window_log) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_jobSize);
  // Content of 10.5 MiB gives a half of 5.25 MiB, rounded up to 6. Content of 200 MiB gives 100
  // MiB, which the next line cuts to 64 MiB for a window log of 24.
  std::uint64_t size = (content_size / 2 + kMiB - 1) / kMiB * kMiB;
  size = std::min(size, std::uint64_t{4} << window_log);
  if (size < static_cast<std::uint64_t>(bounds.lowerBound)) size = bounds.lowerBound;
  // The bound is an int, so after this line the cast below cannot lose bits.
  if (size > static_cast<std::uint64_t>(bounds.upperBound)) size = bounds.upperBound;
  return static_cast<int>(size);
}

// The compressor, fed through a staging buffer, writing its frame to `out`.
class FrameWriter {
 public:
  // zstd takes these parameters only before compression starts, so they are set here, ahead of any
  // write. A rejected value throws before a frame byte is produced.
  FrameWriter(OutputFile& out, const CompressionSettings& settings, std::uint64_t content_size)
      : out_(out),
        context_(ZSTD_createCCtx(), ZSTD_freeCCtx),
        output_(ZSTD_CStreamOutSize()) {
    if (!context_) throw Failure(Failure::input, "zstd: cannot create a compression context");
    ZSTD_CCtx* cctx = context_.get();
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, settings.level), "level");
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, settings.window_log), "window log");
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_searchLog, settings.search_log), "search log");
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "checksum");
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "content size");
    // With 0 workers zstd would compress in the calling thread and ignore the job size, so the
    // frame could differ from the one that workers make.
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, settings.threads), "threads");
    check_zstd(ZSTD_CCtx_setParameter(cctx, ZSTD_c_jobSize, job_size_for(content_size, settings.window_log)),
               "job size");
    // zstd stores this size in the frame header and reports an error at the end of the frame if
    // the input does not match it.
    check_zstd(ZSTD_CCtx_setPledgedSrcSize(cctx, content_size), "content size");
    staging_.reserve(kStagingBytes);
  }

  // Compresses whenever the staging buffer is exactly full. With 1,048,000 bytes staged, a write
  // of 1,000 adds 576, compresses the full MiB and stages the other 424.
  void write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const std::size_t room = kStagingBytes - staging_.size();
      const std::size_t take = size < room ? size : room;
      staging_.insert(staging_.end(), bytes, bytes + take);
      bytes += take;
      size -= take;
      if (staging_.size() == kStagingBytes) compress(ZSTD_e_continue);
    }
  }

  // Needed even when the staging buffer is empty, because this call makes zstd write out what it
  // still holds and the closing checksum. Nothing may be written to the frame afterwards.
  void finish() { compress(ZSTD_e_end); }

 private:
  void compress(ZSTD_EndDirective mode) {
    ZSTD_inBuffer input{staging_.data(), staging_.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{output_.data(), output_.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, mode);
      check_zstd(remaining, "compression");
      out_.write(output_.data(), output.pos);
      // In continue mode the return value is only a hint, so the loop ends once the input is
      // consumed. In end mode the input may be consumed while output is still waiting, and only 0
      // means that the frame is complete.
      const bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) break;
    }
    staging_.clear();
  }

  OutputFile& out_;
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context_;
  std::vector<unsigned char> output_;
  std::vector<unsigned char> staging_;
};

// Writes the name as little-endian UTF-16 with a zero unit after it, then the size, lowest byte
// first. The name "a" gives 61 00 00 00, and a size of 258 continues with 02 01 and zeros up to
// PAYLOAD_SIZE_FIELD_BYTES.
void write_record_header(FrameWriter& frame, const PackEntry& entry) {
  std::vector<unsigned char> header;
  for (char16_t unit : entry.name) {
    header.push_back(static_cast<unsigned char>(unit & 0xFF));
    header.push_back(static_cast<unsigned char>(unit >> 8));
  }
  header.push_back(0);
  header.push_back(0);
  for (int i = 0; i < PAYLOAD_SIZE_FIELD_BYTES; ++i) {
    header.push_back(static_cast<unsigned char>(entry.size >> (8 * i)));
  }
  frame.write(header.data(), header.size());
}

// Copies exactly entry.size bytes, since the header already in the frame promises that number. The
// caller's buffer is reused for each file and sets the largest single read.
void write_record_data(FrameWriter& frame, const PackEntry& entry, std::vector<char>& buffer,
                       const std::function<void(std::uint64_t)>& advanced) {
  InputFile in(entry.source, entry.identity);
  std::uint64_t left = entry.size;
  while (left > 0) {
    const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
    const std::size_t got = in.read(buffer.data(), want);
    if (got == 0) break;
    frame.write(buffer.data(), got);
    left -= got;
    advanced(got);
  }
  // A file that shrank leaves left above 0; one that grew still yields a byte here. Without the
  // extra read, growth would go unnoticed and the file would be packed cut short.
  char probe;
  if (left > 0 || in.read(&probe, 1) != 0) {
    fail(entry.source,
         "changed size while being packed (it had " + std::to_string(entry.size) + " bytes)");
  }
}

}  // namespace

fs::path partial_output_path(const fs::path& output) {
  if (files::is_directory(output)) fail(output, "is a folder, not a file to write");
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!files::is_directory(folder)) fail(output, "cannot be written: no folder " + display_path(folder));
  // The suffix is added to the file name itself, as in "out.bin.partial-1234", so the temporary
  // file lies in the output's own folder and the final move stays on one volume.
  fs::path partial = output;
  partial += ".partial-" + std::to_string(current_process_id());
  return partial;
}

int max_compression_level() { return ZSTD_maxCLevel(); }

// This is 0 when the zstd library was built without thread support.
int max_worker_threads() { return ZSTD_cParam_getBounds(ZSTD_c_nbWorkers).upperBound; }

PackResult write_payload(const PackPlan& plan, const fs::path& output,
                         const CompressionSettings& settings, ProgressLine& progress) {
  PackResult result;
  result.container_bytes = plan.container_size();

  TemporaryPath temporary(partial_output_path(output), TemporaryPath::Kind::file);
  {
    // The inner scope ends the life of the stream and the compressor before the move below, as
    // Windows normally refuses to rename a file that is still open.
    OutputFile out(temporary.path());
    // The magic goes straight to the file, outside the frame, and so is not part of
    // container_bytes.
    out.write(PAYLOAD_MAGIC, PAYLOAD_MAGIC_LENGTH);

    FrameWriter frame(out, settings, result.container_bytes);
    std::vector<char> buffer(kStagingBytes);
    std::uint64_t files_done = 0, bytes_done = 0;
    progress.update(files_done, bytes_done);
    for (const PackEntry& entry : plan.entries) {
      write_record_header(frame, entry);
      write_record_data(frame, entry, buffer, [&](std::uint64_t bytes) {
        bytes_done += bytes;
        progress.update(files_done, bytes_done);
      });
      progress.update(++files_done, bytes_done);
    }
    // Low byte first, like the name units: the marker stands where the next record's name would
    // begin.
    const unsigned char end_marker[2] = {PAYLOAD_END_MARKER & 0xFF, PAYLOAD_END_MARKER >> 8};
    frame.write(end_marker, sizeof end_marker);
    frame.finish();
    // Closed before the size is taken, so that bytes still buffered are counted.
    out.close();
    std::error_code size_error;
    result.payload_bytes = files::file_size(temporary.path(), size_error);
    if (size_error) fail(output, "cannot be read back: " + size_error.message());
  }
  progress.finish();

  std::error_code ec;
  temporary.move_into_place(output, ec);
  if (ec) fail(output, "cannot be replaced: " + ec.message());
  return result;
}

}  // namespace vornix::packer
