#!/usr/bin/env bash
# Builds the fuzz targets (the packer's payload reader, executable reader and library check,
# and icon reader; the launcher's payload reader, entry-name check and entry keys, command-line
# split and cache-record reader) with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz, and runs each for its share of SECONDS (default 300), seeded from the test
# fixtures and the committed regression inputs. Fails when a target crashes; the input that
# did it is kept in build/fuzz/crashes/<target>/ and belongs, once the fault is mended, in
# tests/fuzz/regressions/<target>/, which the normal host tests replay.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
seconds=${1:-300}
targets=(payload executable icon launcher_payload entry_name command_line cache_record)
out=build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DVORNIX_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" --target "${targets[@]/#/fuzz_}"

# Seeds: what the tests feed the readers, made fresh so that the corpus follows the formats.
seeds=$out/seeds
if [ -d "$seeds" ]; then rm -r -- "$seeds"; fi  # made by this script alone
mkdir -p "$seeds"/{payload,executable,icon,launcher_payload,entry_name,command_line,cache_record}
python3 tests/support/write_payload.py "$seeds/payload/two-files.wuz" \
  "app.dll=resources/launcher.manifest" "data/readme.txt=README.md"
python3 tests/support/write_payload.py "$seeds/payload/empty.wuz"
cp "$seeds"/payload/*.wuz "$seeds/launcher_payload/"
printf 'd\0a\0t\0a\0\\\0r\0e\0a\0d\0m\0e\0' > "$seeds/entry_name/data-readme"
python3 - "$seeds/command_line/child-line" <<'PY'
import sys
line = '"C:\\Program Files\\app.exe" report "with blank" x\\"y "a b\\\\" "" tab\tend'
open(sys.argv[1], "wb").write(line.encode("utf-16-le"))
PY
# A record as a first start writes it, for the hash and token that the target reads against.
python3 - "$seeds/cache_record/two-files" <<'PY'
import sys
text = ("vornix-onefile cache record 1\nhash " + "0123456789abcdef" * 4 + "\norigin " + "fedcba9876543210" * 2 +
        "\nentries 2\nbytes 12\n5\tapp.dll\n7\tdata\\readme.txt\n")
open(sys.argv[1], "wb").write(text.encode("utf-16-le"))
PY
cp resources/icons/icon-16.png resources/icons/icon-32.png "$seeds/icon/"
python3 - "$seeds/icon/two-images.ico" resources/icons/icon-16.png resources/icons/icon-24.png <<'PY'
import struct, sys
images = [open(p, "rb").read() for p in sys.argv[2:]]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, image in zip((16, 24), images):
    out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(sys.argv[1], "wb").write(out + b"".join(images))
PY
for kind in library x86 arm64 program no-run-code truncated-exports; do
  python3 tests/support/write_library.py "$seeds/executable/$kind.dll" "$kind"
done
for exe in build/windows/examples/hello/hello_onefile.exe build/windows/kit/*.exe; do
  if [ -f "$exe" ]; then cp "$exe" "$seeds/executable/"; fi
done

status=0
share=$(( seconds / ${#targets[@]} ))
if [ "$share" -lt 1 ]; then share=1; fi
for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  crashes=$out/crashes/$target
  mkdir -p "$corpus" "$crashes"
  cp "$seeds/$target"/* tests/fuzz/regressions/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz $target for $share s"
  if ! "$out/tests/fuzz/fuzz_$target" "$corpus" -max_total_time="$share" -timeout=30 \
       -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
       >"$out/$target.log" 2>&1; then
    status=1
    tail -n 40 "$out/$target.log"
    echo "fuzz: $target crashed; the input is in $crashes/ (mend the fault, then add it to tests/fuzz/regressions/$target/)" >&2
  else
    grep -E "stat::number_of_executed_units|cov:" "$out/$target.log" | tail -n 2
  fi
done
exit $status
