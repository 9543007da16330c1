/*
 * Splits song text into lines of tokens, each carrying its 1-based line and column, and holds the
 * single-token checks that the parser and the resolver share. tokenize scans the text one
 * newline-delimited line at a time and keeps only lines that yield tokens. readNumber and
 * checkName turn a bad token into a TextError through failAt, with a message that quotes what was
 * found.
 */
#include "tools/songtext/tokenizer.h"

#include <algorithm>
#include <cctype>

namespace velmora::songtext {

namespace {

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

} // namespace

bool tokenize(const std::string& text, std::vector<Line>* lines, TextError* error) {
    int lineNumber = 0;
    size_t start = 0;
    // The test is <= so that a last line without a trailing newline is still read. Text that ends
    // in a newline gets one more empty pass at start == size, and empty text gives no lines.
    while (start <= text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        // Every line is counted, blank and comment-only ones too, so tokens keep their line in the
        // file even though those lines are not stored.
        ++lineNumber;
        Line line;
        size_t i = start;
        while (i < stop) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            // This check runs only where a token would start, so a '#' inside a bare word or
            // inside a quoted string stays part of the text.
            if (c == '#') break; // a comment runs to the end of the line
            Token token;
            token.line = lineNumber;
            // The column is the byte offset from the line start plus one, so a tab counts as one
            // column.
            token.column = static_cast<int>(i - start) + 1;
            if (c == '"') {
                const size_t close = text.find('"', i + 1);
                // A string cannot run past its own line, and the error points at the opening
                // quote. Text right after the closing quote, as in "a"b, becomes a separate token.
                if (close == std::string::npos || close >= stop)
                    return failAt(lineNumber, token.column, "unterminated string: expected a closing '\"'", error);
                // There are no escapes: the characters between the quotes are taken as they are,
                // and "" gives an empty quoted token.
                token.text = text.substr(i + 1, close - i - 1);
                token.quoted = true;
                i = close + 1;
            } else {
                size_t end = i;
                while (end < stop && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
                token.text = text.substr(i, end - i);
                i = end;
            }
            line.push_back(std::move(token));
        }
        if (!line.empty()) lines->push_back(std::move(line));
        start = stop + 1;
    }
    return true;
}

bool failAt(int line, int column, const std::string& message, TextError* error) {
    *error = TextError{line, column, message};
    return false;
}

bool failAt(const Token& at, const std::string& message, TextError* error) {
    return failAt(at.line, at.column, message, error);
}

bool readNumber(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value,
                TextError* error) {
    const std::string& t = token.text;
    // A quoted token is never a number. The 12-character cap keeps every string that passes within
    // int64 range, so stoll cannot throw.
    bool ok = !token.quoted && !t.empty() && t.size() <= 12;
    // A '-' is read as a sign only when min is negative. With min 0, '-3' fails the digit check
    // and gets the same "expected WHAT (0..max)" message as an out-of-range value.
    const size_t sign = (ok && t[0] == '-' && min < 0) ? 1 : 0;
    // A lone '-' is rejected here, and so is a leading '+'.
    ok = ok && sign < t.size() && isDecimal(t.substr(sign));
    if (ok) {
        *value = std::stoll(t);
        ok = *value >= min && *value <= max;
    }
    if (!ok)
        return failAt(token,
                      "expected " + what + " (" + std::to_string(min) + ".." + std::to_string(max) + "), found " +
                          quote(t),
                      error);
    return true;
}

bool checkName(const Token& token, const std::string& what, TextError* error) {
    const std::string& t = token.text;
    // A quoted token is never a name, even when its text would pass.
    if (token.quoted || t.empty() || !isNameStart(t[0]) || !std::all_of(t.begin(), t.end(), isNameChar))
        return failAt(token,
                      "expected " + what + " (letters, digits and '_', not starting with a digit), found " + quote(t),
                      error);
    return true;
}

bool isDecimal(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::string counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace velmora::songtext
