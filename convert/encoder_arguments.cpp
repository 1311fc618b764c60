// Escaping and splitting of the encoder's argument string.
#include "convert/encoder_arguments.h"

std::string QuoteArgumentValue(const std::string& value)
{
    std::string out;
    size_t backslashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // The value is followed by the template's closing quote.
    out.append(backslashes * 2, '\\');
    return out;
}

std::string EscapeEncoderArguments(const std::string& arguments)
{
    std::string doubled;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == '\\' && i + 1 < arguments.size() && arguments[i + 1] == '\\') {
            doubled += "\\\\\\\\";
            ++i;
        } else {
            doubled += arguments[i];
        }
    }
    std::string out;
    for (char c : doubled) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

namespace {

// Inverse of EscapeEncoderArguments: a run of k backslashes came from 2*(k/4) + k%4, and
// "%%" from "%".
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            size_t k = 0;
            while (i < text.size() && text[i] == '\\') {
                ++k;
                ++i;
            }
            out.append(2 * (k / 4) + k % 4, '\\');
        } else if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> SplitArguments(const std::string& arguments)
{
    const std::string text = Unescape(arguments);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            size_t k = 0;
            while (i < text.size() && text[i] == '\\') {
                ++k;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                word.append(k / 2, '\\');
                if (k % 2 == 1) {
                    word += '"';
                    ++i;
                }
            } else {
                word.append(k, '\\');
            }
        } else if (c == '"') {
            quoted = !quoted;
            ++i;
        } else {
            word += c;
            ++i;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}
