// What a fuzz target made of one input, in one line: what its reader took or why it refused.
// The fuzzing engine ignores it; the replay of the committed regression inputs compares it
// with the outcome recorded for each input (expected_outcomes.txt).
#ifndef VORNIX_TESTS_FUZZ_FUZZ_OUTCOME_H
#define VORNIX_TESTS_FUZZ_FUZZ_OUTCOME_H

#include <cstddef>
#include <cstdint>
#include <string>

std::string fuzz_outcome(const std::uint8_t* data, std::size_t size);

#endif
