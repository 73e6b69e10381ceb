// SPDX-License-Identifier: GPL-3.0-or-later
// Byte arrays for fixtures: appenders in both byte orders, patching, files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

void appendLe16(Bytes &b, uint16_t v);
void appendLe32(Bytes &b, uint32_t v);
void appendBe16(Bytes &b, uint16_t v);
void appendBe32(Bytes &b, uint32_t v);
void appendBeFloat(Bytes &b, float v);
void appendLeFloat(Bytes &b, float v);
void appendText(Bytes &b, const std::string &text);  // the characters, no NUL

uint16_t le16At(const Bytes &b, size_t at);
uint32_t le32At(const Bytes &b, size_t at);
uint32_t be32At(const Bytes &b, size_t at);
uint16_t be16At(const Bytes &b, size_t at);
float beFloatAt(const Bytes &b, size_t at);
float leFloatAt(const Bytes &b, size_t at);

Bytes withLe32At(Bytes b, size_t at, uint32_t v);
Bytes withBe32At(Bytes b, size_t at, uint32_t v);
Bytes withLe16At(Bytes b, size_t at, uint16_t v);
Bytes prefix(const Bytes &b, size_t length);
Bytes concat(Bytes a, const Bytes &b);

void writeBytes(const std::string &path, const Bytes &bytes);
void writeText(const std::string &path, const std::string &text);
Bytes readBytes(const std::string &path);  // empty when the file is missing
bool fileExists(const std::string &path);
