/*
 * Turns the text of a code requirement into a list of clauses joined by "and". The text is first
 * split into tokens, then a parser with one token of lookahead reads clause after clause and stops
 * at the first error. Only anchor, identifier and certificate clauses are understood; anything
 * else is refused rather than skipped, so a parsed requirement never silently lacks a condition
 * that the text stated.
 */
#include "platform/codesign/CodeRequirement.hpp"

namespace vesk {

namespace {

// For a string or bracketed token, the text excludes the surrounding quotes or brackets. The kind
// keeps a quoted "and" distinct from the connective.
struct Token {
    enum class Kind { word, string, equals, bracketed } kind;
    std::string text;
};

// Dots and hyphens belong to words, so com.example.tool and -1 each become a single token.
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

Result<std::vector<Token>, CodeRequirementError> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                // A backslash makes the next character literal, whatever it is, so an escaped
                // quote does not end the string. A backslash as the very last character is kept,
                // and the string then fails as unterminated.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    value.push_back(text[i + 1]);
                    i += 2;
                } else if (text[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value.push_back(text[i++]);
                }
            }
            if (!closed) return fail(CodeRequirementError::unterminatedString);
            tokens.push_back({Token::Kind::string, std::move(value)});
        } else if (c == '=') {
            tokens.push_back({Token::Kind::equals, "="});
            ++i;
        } else if (c == '[') {
            // Runs to the first closing bracket and keeps the inside as it is, spaces included.
            // Thus [subject.OU] gives subject.OU, while a space after the opening bracket makes
            // isCertificateKey refuse the key.
            const std::size_t end = text.find(']', i);
            if (end == std::string_view::npos) return fail(CodeRequirementError::unexpectedToken);
            tokens.push_back({Token::Kind::bracketed, std::string(text.substr(i + 1, end - i - 1))});
            i = end + 1;
        } else if (isWordCharacter(c)) {
            const std::size_t start = i;
            while (i < text.size() && isWordCharacter(text[i])) ++i;
            tokens.push_back({Token::Kind::word, std::string(text.substr(start, i - start))});
        } else {
            return fail(CodeRequirementError::unexpectedToken);
        }
    }
    return tokens;
}

// Accepts the three names or a decimal index with an optional minus, such as 0 or -1. An empty
// word and a lone "-" are refused.
bool isSlot(const std::string& word) {
    if (word == "leaf" || word == "root" || word == "anchor") return true;
    std::size_t start = word.starts_with('-') ? 1 : 0;
    if (start == word.size()) return false;
    for (std::size_t i = start; i < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9') return false;
    return true;
}

// Something must follow the prefix: "subject.OU" passes, "subject." does not.
bool isCertificateKey(const std::string& key) {
    for (std::string_view prefix : {"field.", "subject."})
        if (key.starts_with(prefix) && key.size() > prefix.size()) {
            for (char c : key)
                if (!isWordCharacter(c)) return false;
            return true;
        }
    return false;
}

// Walks the tokens once from front to back. The take functions advance only on a match, so a
// failed one leaves the token for the next alternative to try.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Result<CodeRequirement, CodeRequirementError> parse() {
        CodeRequirement requirement;
        if (tokens_.empty()) return fail(CodeRequirementError::empty);
        while (true) {
            VESK_TRY(CodeRequirement::Clause clause, parseClause());
            requirement.clauses.push_back(std::move(clause));
            // The end is accepted only right after a clause. A trailing "and" leads to another
            // parseClause() call, which finds no token and fails as unsupported.
            if (atEnd()) return requirement;
            if (!takeWord("and")) return fail(CodeRequirementError::unexpectedToken);
        }
    }

private:
    bool atEnd() const { return position_ == tokens_.size(); }
    const Token* peek() const { return atEnd() ? nullptr : &tokens_[position_]; }
    bool takeWord(std::string_view word) {
        if (const Token* t = peek(); t && t->kind == Token::Kind::word && t->text == word) {
            ++position_;
            return true;
        }
        return false;
    }
    std::optional<Token> take(Token::Kind kind) {
        if (const Token* t = peek(); t && t->kind == kind) return tokens_[position_++];
        return std::nullopt;
    }

    Result<CodeRequirement::Clause, CodeRequirementError> parseClause() {
        if (takeWord("anchor")) {
            if (!takeWord("apple")) return fail(CodeRequirementError::unsupportedClause);
            // The word "generic" is optional, and whether it was there becomes the anchor's flag.
            return CodeRequirement::Clause(CodeRequirement::Anchor{takeWord("generic")});
        }
        if (takeWord("identifier")) {
            // The equals sign is optional here, so its absence is not checked.
            take(Token::Kind::equals);
            std::optional<Token> value = take(Token::Kind::string);
            if (!value) value = take(Token::Kind::word);
            if (!value || value->text.empty()) return fail(CodeRequirementError::unexpectedToken);
            return CodeRequirement::Clause(CodeRequirement::Identifier{value->text});
        }
        if (takeWord("certificate") || takeWord("cert")) {
            std::optional<Token> slot = take(Token::Kind::word);
            std::optional<Token> key = take(Token::Kind::bracketed);
            // Slot and key are both taken before either is checked; the position needs no
            // restoring, since a failure ends the whole parse.
            if (!slot || !isSlot(slot->text) || !key || !isCertificateKey(key->text)) {
                return fail(CodeRequirementError::unexpectedToken);
            }
            CodeRequirement::Certificate certificate{slot->text, key->text, std::nullopt};
            // "exists" leaves the expected value unset, which sets it apart from a comparison. In
            // certificate leaf[subject.OU] = "AB" the value becomes AB. Unlike an identifier, an
            // empty quoted value is accepted.
            if (takeWord("exists")) return CodeRequirement::Clause(certificate);
            if (!take(Token::Kind::equals)) return fail(CodeRequirementError::unexpectedToken);
            std::optional<Token> value = take(Token::Kind::string);
            if (!value) value = take(Token::Kind::word);
            if (!value) return fail(CodeRequirementError::unexpectedToken);
            certificate.equals = value->text;
            return CodeRequirement::Clause(certificate);
        }
        return fail(CodeRequirementError::unsupportedClause);
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

}  // namespace

Result<CodeRequirement, CodeRequirementError> CodeRequirement::parse(std::string_view text) {
    VESK_TRY(std::vector<Token> tokens, tokenize(text));
    return Parser(std::move(tokens)).parse();
}

std::optional<std::string> CodeRequirement::identifier() const {
    std::optional<std::string> found;
    for (const Clause& clause : clauses) {
        if (const auto* identifier = std::get_if<Identifier>(&clause)) {
            // A second identifier clause makes the answer ambiguous, so nothing is returned, even
            // when both values are equal.
            if (found) return std::nullopt;
            found = identifier->value;
        }
    }
    return found;
}

}  // namespace vesk
