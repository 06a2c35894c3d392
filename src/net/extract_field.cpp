/*
 * Scans the text once, counting delimiters, copying the bytes that follow the (n-1)-th delimiter,
 * and stopping at the n-th.
 */
#include "net/extract_field.h"

std::string ExtractField(std::string_view text, char delimiter, std::int32_t n) {
    std::string field;
    if (n <= 0)
        return field;
    std::int32_t delimitersSeen = 0;
    for (char c : text) {
        if (c == delimiter) {
            if (++delimitersSeen == n)
                break;
        } else if (delimitersSeen == n - 1) {
            field += c;
        }
    }
    return field;
}
