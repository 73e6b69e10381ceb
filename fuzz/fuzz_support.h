// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz targets: inputs as descriptors, and the seeds each target starts from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzBytes = std::vector<unsigned char>;

// A descriptor reading the given bytes from offset 0 (an in-memory file); close it when done.
int memoryFileDescriptor(const uint8_t *data, size_t size);

// The path under which the in-memory file can be opened again by name.
std::string descriptorPath(int fd);

// Defined by each target: small valid files to start from.
std::vector<FuzzBytes> fuzzSeeds();

// Appenders for seed files.
void putBe16(FuzzBytes &b, uint16_t v);
void putBe32(FuzzBytes &b, uint32_t v);
void putBeFloat(FuzzBytes &b, float v);
void putLe16(FuzzBytes &b, uint16_t v);
void putLe32(FuzzBytes &b, uint32_t v);
void putText(FuzzBytes &b, const char *text);  // with its NUL
void putChars(FuzzBytes &b, const char *text); // without

// An analysis header with the given format text and numbers (the texts before it empty).
FuzzBytes seedHeader(const char *format, float sampleRate, float fundamental, float framePeriod, int32_t fftLength,
                     int32_t harmonicCount, int32_t frameCount);
