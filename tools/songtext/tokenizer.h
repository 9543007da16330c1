#pragma once
// Song text → lines of tokens (words and quoted strings, comments dropped),
// and the checks of single tokens that the parser and the resolver share.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::songtext {

struct Token {
    std::string text = {};
    int line = 0;
    int column = 0;
    bool quoted = false;
};
using Line = std::vector<Token>; // never empty

// A problem at a place in the text; line 0 when no place is known.
struct TextError {
    int line = 0;
    int column = 0;
    std::string message = {};
};

// Splits `text` into its non-empty lines. Fails only on an unterminated string.
bool tokenize(const std::string& text, std::vector<Line>* lines, TextError* error);

// Sets *error to `message` at the place given and returns false.
bool failAt(int line, int column, const std::string& message, TextError* error);
bool failAt(const Token& at, const std::string& message, TextError* error);

// A decimal number in min..max; `what` names it in the message.
bool readNumber(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value,
                TextError* error);

template <typename T>
bool readNumberInto(const Token& token, int64_t min, int64_t max, const std::string& what, T* out, TextError* error) {
    int64_t value = 0;
    if (!readNumber(token, min, max, what, &value, error)) return false;
    *out = static_cast<T>(value);
    return true;
}

// Letters, digits and '_', not starting with a digit; `what` names it.
bool checkName(const Token& token, const std::string& what, TextError* error);

bool isDecimal(const std::string& text);
// 0..15, or -1 for a character that is no hex digit.
int hexDigit(char c);
std::string quote(const std::string& text);
// "1 cell", "2 cells".
std::string counted(size_t count, const std::string& noun);

} // namespace velmora::songtext
