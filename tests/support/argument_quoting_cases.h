// How one argument is written into a Windows command line, so that CommandLineToArgvW and
// the C runtime give it back unchanged. The launcher (its child's command line), the
// packer (the signing tool's) and the test driver each write command lines; all three are
// held to this one table.
#ifndef VORNIX_TEST_ARGUMENT_QUOTING_CASES_H
#define VORNIX_TEST_ARGUMENT_QUOTING_CASES_H

namespace vornix_test {

struct ArgumentQuotingCase {
  const wchar_t* argument;
  const wchar_t* written;
};

// Quoted only when it holds a blank, tab, line feed, vertical tab or quote, or is empty.
inline constexpr ArgumentQuotingCase kArgumentQuotingCases[] = {
    {L"plain", L"plain"},
    {L"trailing\\", L"trailing\\"},  // not quoted, so not doubled
    {L"a\\\\b", L"a\\\\b"},
    {L"C:\\Program\\app.exe", L"C:\\Program\\app.exe"},
    {L"with blank", L"\"with blank\""},
    {L"blank and trailing\\\\", L"\"blank and trailing\\\\\\\\\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    {L"x\\\"y", L"\"x\\\\\\\"y\""},
    {L"\"", L"\"\\\"\""},
    {L"\\\\\"\\", L"\"\\\\\\\\\\\"\\\\\""},
    {L"\t", L"\"\t\""},
    {L"\n", L"\"\n\""},
    {L"\v", L"\"\v\""},
    {L"", L"\"\""},  // an empty argument still reaches the program
};

}  // namespace vornix_test

#endif
