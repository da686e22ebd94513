#include "adapters/linux/codesign/CompiledCodeRequirement.h"

#include <optional>

namespace norv {
namespace {

struct Token {
    enum class Kind { word, text, open, close, equals, end, error };
    Kind kind = Kind::end;
    std::string value;
    std::size_t offset = 0;
};

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string shown(const Token& token) {
    constexpr std::size_t longest = 40;
    const auto shortened = [](const std::string& value) {
        return value.size() > longest ? value.substr(0, longest) + "..." : value;
    };
    switch (token.kind) {
    case Token::Kind::end: return "the end of the requirement";
    case Token::Kind::text: return "the text \"" + shortened(token.value) + "\"";
    default: return "\"" + shortened(token.value) + "\"";
    }
}

// The tokens of the text; a place the lexer cannot read ends the list with an error token that
// holds the message, so the parser reports whichever problem comes first in the text.
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (true) {
        while (i < text.size()) {
            if (isSpace(text[i])) {
                ++i;
            } else if (text.substr(i, 2) == "/*") {
                const auto close = text.find("*/", i + 2);
                if (close == std::string_view::npos) {
                    out.push_back({Token::Kind::error, "unterminated comment at offset " + std::to_string(i), i});
                    return out;
                }
                i = close + 2;
            } else {
                break;
            }
        }
        if (i == text.size()) {
            out.push_back({Token::Kind::end, {}, i});
            return out;
        }
        const char c = text[i];
        if (c == '"') {
            const auto close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                out.push_back({Token::Kind::error, "unterminated text at offset " + std::to_string(i), i});
                return out;
            }
            out.push_back({Token::Kind::text, std::string(text.substr(i + 1, close - i - 1)), i});
            i = close + 1;
        } else if (c == '[' || c == ']' || c == '=') {
            const auto kind = c == '[' ? Token::Kind::open : c == ']' ? Token::Kind::close : Token::Kind::equals;
            out.push_back({kind, std::string(1, c), i});
            ++i;
        } else if (isWordCharacter(c)) {
            const auto start = i;
            while (i < text.size() && isWordCharacter(text[i])) ++i;
            out.push_back({Token::Kind::word, std::string(text.substr(start, i - start)), start});
        } else {
            out.push_back({Token::Kind::error,
                           "unexpected character '" + std::string(1, c) + "' at offset " + std::to_string(i), i});
            return out;
        }
    }
}

bool isObjectIdentifier(std::string_view text) {
    std::size_t arcs = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto arc = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (arc.empty() || arc.size() > 20) return false;
        for (const char c : arc) {
            if (c < '0' || c > '9') return false;
        }
        if (arc.size() > 1 && arc.front() == '0') return false;
        ++arcs;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return arcs >= 2 && text.front() >= '0' && text.front() <= '2';
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    Expected<std::vector<CompiledCodeRequirement::Clause>, std::string> clauses() {
        std::vector<CompiledCodeRequirement::Clause> out;
        if (peek().kind == Token::Kind::end) return unexpected(std::string("the requirement is empty"));
        while (true) {
            auto clause = this->clause();
            if (!clause) return unexpected(std::move(clause).error());
            out.push_back(std::move(*clause));
            if (peek().kind == Token::Kind::end) return out;
            if (!isWord(peek(), "and")) return unexpected(expected("\"and\" or the end of the requirement"));
            ++position_;
        }
    }

private:
    using Clause = CompiledCodeRequirement::Clause;

    const Token& peek() const { return tokens_[position_]; }
    static bool isWord(const Token& token, std::string_view word) {
        return token.kind == Token::Kind::word && token.value == word;
    }
    std::string expected(std::string_view what) const {
        if (peek().kind == Token::Kind::error) return peek().value;
        return "expected " + std::string(what) + " at offset " + std::to_string(peek().offset) + ", found " +
               shown(peek());
    }
    bool take(std::string_view word) {
        if (!isWord(peek(), word)) return false;
        ++position_;
        return true;
    }
    std::optional<std::string> takeText() {
        if (peek().kind != Token::Kind::text) return std::nullopt;
        return tokens_[position_++].value;
    }
    bool takeKind(Token::Kind kind) {
        if (peek().kind != kind) return false;
        ++position_;
        return true;
    }

    Expected<Clause, std::string> clause() {
        if (take("anchor")) {
            if (!take("apple")) return unexpected(expected("\"apple\""));
            if (!take("generic")) return unexpected(expected("\"generic\""));
            return Clause{Clause::Kind::anchorTrusted, {}, 0};
        }
        if (take("identifier")) {
            auto value = takeText();
            if (!value) return unexpected(expected("the identifier in double quotes"));
            return Clause{Clause::Kind::identifier, std::move(*value), 0};
        }
        if (take("notarized")) return Clause{Clause::Kind::notarized, {}, 0};
        if (take("certificate")) return certificateClause();
        return unexpected(expected("a clause"));
    }

    Expected<Clause, std::string> certificateClause() {
        int certificate = 0;
        if (take("leaf"))
            certificate = 0;
        else if (take("1"))
            certificate = 1;
        else
            return unexpected(expected("\"leaf\" or \"1\""));
        if (!takeKind(Token::Kind::open)) return unexpected(expected("\"[\""));
        if (peek().kind != Token::Kind::word) return unexpected(expected("a certificate field"));
        const Token field = tokens_[position_++];
        if (!takeKind(Token::Kind::close)) return unexpected(expected("\"]\""));
        if (field.value == "subject.OU" && certificate == 0) {
            if (!takeKind(Token::Kind::equals)) return unexpected(expected("\"=\""));
            auto value = takeText();
            if (!value) return unexpected(expected("the unit in double quotes"));
            return Clause{Clause::Kind::leafOrganizationalUnit, std::move(*value), 0};
        }
        constexpr std::string_view fieldPrefix = "field.";
        if (field.value.starts_with(fieldPrefix) &&
            isObjectIdentifier(std::string_view(field.value).substr(fieldPrefix.size()))) {
            return Clause{Clause::Kind::certificateExtension, field.value.substr(fieldPrefix.size()), certificate};
        }
        return unexpected("unsupported certificate field " + shown(field) + " at offset " +
                          std::to_string(field.offset));
    }

    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

}  // namespace

std::string CompiledCodeRequirement::Clause::text() const {
    switch (kind) {
    case Kind::anchorTrusted: return "anchor apple generic";
    case Kind::identifier: return "identifier \"" + value + "\"";
    case Kind::certificateExtension:
        return std::string("certificate ") + (certificate == 0 ? "leaf" : "1") + "[field." + value + "]";
    case Kind::leafOrganizationalUnit: return "certificate leaf[subject.OU] = \"" + value + "\"";
    case Kind::notarized: return "notarized";
    }
    return {};
}

Expected<CompiledCodeRequirement, std::string> CompiledCodeRequirement::compile(std::string_view text) {
    auto clauses = Parser(tokens(text)).clauses();
    if (!clauses) return unexpected(std::move(clauses).error());
    return CompiledCodeRequirement(std::move(*clauses));
}

}  // namespace norv
