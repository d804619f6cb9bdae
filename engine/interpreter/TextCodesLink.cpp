// Forwarding stand-in of the text-code expansion until its own implementation is merged in:
// texts pass unchanged.

#include "interpreter/TextCodesLink.h"

std::string ExpandTextCodes(std::string text, std::int32_t, std::int32_t, std::int32_t, int, int,
                            const std::string* prefix, const std::string* suffix, int) {
    return text;
}
