// The fuzz targets' side of the mutation driver (fuzz_driver.cpp): the entry point that takes
// one input, and the seeds that inputs are made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Well-formed inputs of the target; the driver runs each once, then mutations of them.
const std::vector<std::string>& fuzz_seeds();
