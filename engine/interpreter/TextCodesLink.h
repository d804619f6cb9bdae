#pragma once

// Forwarding declarations of the text-code expansion until its own header is merged in.

#include <cstdint>
#include <string>

std::string ExpandTextCodes(std::string text, std::int32_t mapEventId, std::int32_t commonEventId,
                            std::int32_t mapId, int valueOnly, int wrap, const std::string* prefix,
                            const std::string* suffix, int firstLineNumber);
