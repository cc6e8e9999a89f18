#include "platform/shader/EffectSyntax.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace KAZ::platform {

namespace {

enum class TokenKind : uint8_t { Identifier, Number, String, Symbol, Directive };

// Conditional directives move the brace count; every other directive is opaque.
enum class Directive : uint8_t { None, If, Else, Endif, Other };

struct Token {
    TokenKind kind;
    Directive directive = Directive::None;
    size_t begin;
    size_t end;
    int line;
};

struct Failure {
    int line;
    std::string message;
    // Not a matter of structure that the preprocessor could resolve.
    bool final = false;
};

bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text(text) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        bool lineStart = true; // only blanks so far on this line
        while (at < text.size()) {
            const char c = text[at];
            if (c == '\n') {
                ++line;
                ++at;
                lineStart = true;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++at;
            } else if (startsComment()) {
                skipComment();
            } else if (c == '#' && lineStart) {
                tokens.push_back(directive());
            } else {
                lineStart = false;
                tokens.push_back(token());
            }
        }
        return tokens;
    }

private:
    bool startsComment() const {
        return text[at] == '/' && at + 1 < text.size() &&
               (text[at + 1] == '/' || text[at + 1] == '*');
    }

    void skipComment() {
        if (text[at + 1] == '/') {
            while (at < text.size() && text[at] != '\n')
                ++at;
            return;
        }
        const int opened = line;
        const size_t close = text.find("*/", at + 2);
        if (close == std::string_view::npos)
            throw Failure{opened, "comment opened here is not closed"};
        line += static_cast<int>(std::count(text.begin() + static_cast<ptrdiff_t>(at),
                                            text.begin() + static_cast<ptrdiff_t>(close), '\n'));
        at = close + 2;
    }

    // A string literal from its opening quote; strings do not continue over a line break.
    void skipString() {
        const int opened = line;
        for (++at; at < text.size(); ++at) {
            if (text[at] == '\n')
                break;
            if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] != '\n')
                ++at;
            else if (text[at] == '"') {
                ++at;
                return;
            }
        }
        throw Failure{opened, "string is not closed on its line"};
    }

    // From '#' to the end of its logical line: backslash-newline continues it, and a block
    // comment inside it may run over line breaks.
    Token directive() {
        Token t{TokenKind::Directive, Directive::Other, at, 0, line};
        ++at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const size_t word = at;
        while (at < text.size() && isIdentifierChar(text[at]))
            ++at;
        const std::string_view name = text.substr(word, at - word);
        if (name == "if" || name == "ifdef" || name == "ifndef")
            t.directive = Directive::If;
        else if (name == "elif" || name == "else")
            t.directive = Directive::Else;
        else if (name == "endif")
            t.directive = Directive::Endif;
        while (at < text.size() && text[at] != '\n') {
            if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == '\n') {
                at += 2;
                ++line;
            } else if (text[at] == '\\' && at + 2 < text.size() && text[at + 1] == '\r' &&
                       text[at + 2] == '\n') {
                at += 3;
                ++line;
            } else if (startsComment()) {
                skipComment();
            } else if (text[at] == '"') {
                skipString();
            } else {
                ++at;
            }
        }
        t.end = at;
        return t;
    }

    Token token() {
        Token t{TokenKind::Symbol, Directive::None, at, at + 1, line};
        const char c = text[at];
        if (isIdentifierStart(c)) {
            t.kind = TokenKind::Identifier;
            while (at < text.size() && isIdentifierChar(text[at]))
                ++at;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && at + 1 < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
            t.kind = TokenKind::Number;
            const bool hex = c == '0' && at + 1 < text.size() && (text[at + 1] | 0x20) == 'x';
            for (++at; at < text.size(); ++at) {
                const char d = text[at];
                const bool sign = (d == '+' || d == '-') && !hex && (text[at - 1] | 0x20) == 'e';
                if (!isIdentifierChar(d) && d != '.' && !sign)
                    break;
            }
        } else if (c == '"') {
            t.kind = TokenKind::String;
            skipString();
        } else {
            ++at;
        }
        t.end = at;
        return t;
    }

    std::string_view text;
    size_t at = 0;
    int line = 1;
};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Walks the tokens at the level of global declarations and blanks the effect constructs.
class Stripper {
public:
    Stripper(std::string_view source, std::vector<Token> tokens)
        : source(source), tokens(std::move(tokens)), text(source) {
        for (const Token& t : this->tokens)
            if (t.kind == TokenKind::Directive)
                directives.push_back(&t);
    }

    std::string run(std::string_view entry) {
        this->entry = entry;
        while (peek())
            declaration();
        if (!entry.empty())
            bindUniformParameters();
        return std::move(text);
    }

private:
    // Tracks the braces between the branches of a conditional as a reader of the first branch
    // would: each later branch starts from the count at its `#if` and the count after the first
    // branch holds after `#endif`, so `#if`/`#else` pairs of alternative function heads balance.
    struct Conditional {
        int depthAtIf;
        int depthAfterFirst;
        bool sawElse;
    };

    const Token* peek() {
        while (next < tokens.size() && tokens[next].kind == TokenKind::Directive) {
            switch (tokens[next].directive) {
            case Directive::If:
                conditionals.push_back({depth, depth, false});
                break;
            case Directive::Else:
                if (!conditionals.empty()) {
                    Conditional& c = conditionals.back();
                    if (!c.sawElse) {
                        c.depthAfterFirst = depth;
                        c.sawElse = true;
                    }
                    depth = c.depthAtIf;
                }
                break;
            case Directive::Endif:
                if (!conditionals.empty()) {
                    if (conditionals.back().sawElse)
                        depth = conditionals.back().depthAfterFirst;
                    conditionals.pop_back();
                }
                break;
            default:
                break;
            }
            ++next;
        }
        return next < tokens.size() ? &tokens[next] : nullptr;
    }

    const Token* take() {
        const Token* t = peek();
        if (!t)
            return nullptr;
        ++next;
        if (is(*t, '{'))
            ++depth;
        else if (is(*t, '}'))
            --depth;
        return t;
    }

    std::string_view word(const Token& t) const { return source.substr(t.begin, t.end - t.begin); }
    bool is(const Token& t, char symbol) const {
        return t.kind == TokenKind::Symbol && source[t.begin] == symbol;
    }
    bool isWord(const Token* t, std::initializer_list<std::string_view> words) const {
        return t && t->kind == TokenKind::Identifier && oneOf(word(*t), words);
    }
    std::string quoted(const Token* t) const {
        return t ? "'" + std::string(word(*t)) + "'" : "the end of the file";
    }

    // Spaces over [begin, end), keeping line breaks and preprocessor lines.
    void blank(size_t begin, size_t end) {
        auto directive = std::lower_bound(directives.begin(), directives.end(), begin,
                                          [](const Token* d, size_t at) { return d->end <= at; });
        for (size_t i = begin; i < end; ++i) {
            if (directive != directives.end() && (*directive)->begin <= i) {
                i = (*directive)->end - 1;
                ++directive;
                continue;
            }
            if (text[i] != '\n' && text[i] != '\r')
                text[i] = ' ';
        }
    }

    // After the opening brace has been taken: takes up to its closing brace and returns it.
    const Token& skipBlock(const Token& open, const std::string& what) {
        const int outer = depth - 1;
        while (const Token* t = take())
            if (is(*t, '}') && depth <= outer)
                return *t;
        throw Failure{open.line, what + " opened here is not closed"};
    }

    // After '<' has been taken: takes up to the closing '>'.
    void skipAnnotation(const Token& open) {
        while (const Token* t = take()) {
            if (is(*t, '>'))
                return;
            if (is(*t, '{'))
                skipBlock(*t, "'{'");
            else if (is(*t, '}'))
                throw Failure{t->line, "'}' has no matching '{'"};
        }
        throw Failure{open.line, "annotation opened here is not closed"};
    }

    void declaration() {
        const Token* head = take();
        const size_t begin = head->begin;
        while (isWord(head, {"uniform", "static", "const", "extern", "shared", "volatile",
                             "row_major", "column_major"}))
            if (!(head = take()))
                return; // the front end reports the unfinished declaration
        if (is(*head, '}'))
            throw Failure{head->line, "'}' has no matching '{'"};
        if (isWord(head, {"technique", "Technique"}))
            technique(begin, *head);
        else if (isWord(head,
                        {"texture", "Texture", "texture1D", "texture2D", "texture3D", "textureCUBE",
                         "VertexShader", "vertexshader", "PixelShader", "pixelshader"}) ||
                 isEffectOnlyType(head))
            effectObject(begin, *head);
        else
            otherDeclaration(*head, isWord(head, {"sampler", "sampler1D", "sampler2D", "sampler3D",
                                                  "samplerCUBE"}));
    }

    // Types only the effect framework knows, found in effect files beside their `string`
    // globals: state values (`DWORD` ZFunc = 4), upper-case spellings of the object types and
    // the fragment linker's fragments. The front end takes none of them (it knows the
    // lower-case `dword`); the declarations are for the effect framework alone.
    bool isEffectOnlyType(const Token* head) const {
        return isWord(head, {"DWORD", "STRING", "TEXTURE", "TEXTURE1D", "TEXTURE2D", "TEXTURE3D",
                             "TEXTURECUBE", "VERTEXSHADER", "PIXELSHADER", "vertexfragment",
                             "pixelfragment", "VertexFragment", "PixelFragment", "VERTEXFRAGMENT",
                             "PIXELFRAGMENT"});
    }

    // [name] [<annotation>] '{': the head of a technique or a pass. Returns the opening brace.
    const Token& blockHead(std::string& name) {
        const Token* t = take();
        if (t && t->kind == TokenKind::Identifier) {
            name += " " + std::string(word(*t));
            t = take();
        }
        if (t && is(*t, '<')) {
            skipAnnotation(*t);
            t = take();
        }
        if (!t || !is(*t, '{'))
            throw Failure{t ? t->line : lastLine(), name + ": expected '{', found " + quoted(t)};
        return *t;
    }

    void technique(size_t begin, const Token& head) {
        std::string name = "technique";
        blockHead(name);
        for (;;) {
            const Token* t = take();
            if (!t)
                throw Failure{head.line, name + " opened here is not closed"};
            if (is(*t, '}')) {
                size_t end = t->end;
                if (const Token* semicolon = peek(); semicolon && is(*semicolon, ';'))
                    end = take()->end;
                blank(begin, end);
                return;
            }
            if (!isWord(t, {"pass", "Pass"}))
                throw Failure{t->line, name + ": expected 'pass' or '}', found " + quoted(t)};
            std::string pass = "pass";
            const Token& open = blockHead(pass);
            skipBlock(open, pass + " of " + name);
        }
    }

    // A texture or shader variable: qualifiers, type, declarators, annotations and
    // initialisers (`compile` expressions of shader arrays among them) up to ';'.
    void effectObject(size_t begin, const Token& head) {
        const std::string what = std::string(word(head)) + " declaration";
        bool assigned = false;
        while (const Token* t = take()) {
            if (is(*t, ';')) {
                blank(begin, t->end);
                return;
            }
            if (is(*t, '<') && !assigned)
                skipAnnotation(*t);
            else if (is(*t, '='))
                assigned = true;
            else if (is(*t, '{') && assigned)
                skipBlock(*t, "'{'");
            else if (is(*t, '{') || is(*t, '}'))
                throw Failure{t->line, what + ": expected ';', found " + quoted(t)};
        }
        throw Failure{head.line, what + " is not ended by ';'"};
    }

    // A global variable's name, declared outside conditional blocks: a second declaration of
    // the name is a redefinition, as Direct3D's compiler reports it (glslang's HLSL front end
    // crashes on a uniform redeclared with another type). Names inside conditional blocks are
    // not checked: the branches may declare one name in different ways.
    void declareGlobal(const Token& name) {
        if (!conditionals.empty())
            return;
        const auto [at, added] = globals.emplace(std::string(word(name)), name.line);
        if (!added)
            throw Failure{name.line,
                          "'" + at->first + "' : redefinition of the global declared on line " +
                              std::to_string(at->second),
                          true};
    }

    // Any other global: a variable, a structure, a function. Only the sampler_state initialiser
    // of a sampler changes.
    void otherDeclaration(const Token& head, bool sampler) {
        entryParameters = nullptr; // a prototype's list has no body to follow it
        int angles = 0;            // template arguments or an annotation, before any initialiser
        int parentheses = 0;
        bool assigned = false;
        // A variable's name: an identifier that follows its type (any identifier) or a ','
        // and is followed by one of , ; = : [ < at the declaration's top level. Function names
        // are followed by '(' and parameters lie inside the parentheses.
        const Token* previous = nullptr;
        const Token* beforePrevious = nullptr;
        const Token* name = nullptr;
        for (const Token* t = &head; t; beforePrevious = previous, previous = t, t = take()) {
            // A parameter of a type and a semantic but no name, `(float2 : TEXCOORD0)`, which
            // glslang's HLSL front end crashes on in an entry point.
            if (!assigned && angles == 0 && parentheses == 1 && is(*t, ':') && beforePrevious &&
                (is(*beforePrevious, '(') || is(*beforePrevious, ',')) &&
                previous->kind == TokenKind::Identifier)
                throw Failure{t->line,
                              "'" + std::string(word(*previous)) + "' : parameter without a name",
                              true};
            if (is(*t, '['))
                requireClosedBracket(*t);
            const bool top = !assigned && angles == 0 && parentheses == 0;
            if (name && top &&
                (is(*t, ',') || is(*t, ';') || is(*t, '=') || is(*t, ':') || is(*t, '[') ||
                 is(*t, '<')))
                declareGlobal(*name);
            name = top && t != &head && t->kind == TokenKind::Identifier && previous &&
                           (previous->kind == TokenKind::Identifier || is(*previous, ','))
                       ? t
                       : nullptr;
            if (is(*t, '(')) {
                if (parentheses == 0 && !assigned && angles == 0 && !entry.empty() && previous &&
                    previous->kind == TokenKind::Identifier && word(*previous) == entry)
                    entryParameters = t;
                ++parentheses;
            } else if (is(*t, ')')) {
                parentheses = std::max(parentheses - 1, 0);
            } else if (is(*t, '<') && !assigned && parentheses == 0) {
                ++angles;
            } else if (is(*t, '>') && !assigned && parentheses == 0 && angles > 0) {
                --angles;
            } else if (is(*t, ',') && angles == 0 && parentheses == 0) {
                assigned = false;
            } else if (is(*t, '=') && angles == 0 && parentheses == 0) {
                const Token* value = peek();
                if (isWord(value, {"sampler_state"})) {
                    if (!sampler)
                        throw Failure{t->line, "sampler_state initialises sampler variables only"};
                    samplerState(*t);
                } else if (value && is(*value, '{') && sampler) {
                    samplerStateList(*t);
                } else {
                    assigned = true;
                }
            } else if (is(*t, '{')) {
                const bool body = !assigned && angles == 0 && parentheses == 0;
                if (body && entryParameters)
                    entryDefinitions.push_back({entryParameters, t});
                entryParameters = nullptr;
                skipBlock(*t, "'{'");
                if (body)
                    return; // a function or structure body ends the declaration
            } else if (is(*t, '}')) {
                throw Failure{t->line, "'}' has no matching '{'"};
            } else if (is(*t, ';') && angles == 0 && parentheses == 0) {
                return;
            }
        }
    }

    // A '[' must be closed by its ']' before the declaration, its parameter list or a block
    // ends (glslang's HLSL front end crashes on a parameter whose array size is never closed).
    void requireClosedBracket(const Token& open) const {
        int brackets = 1;
        int parentheses = 0;
        for (size_t i = next; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            if (t.kind == TokenKind::Directive)
                continue;
            if (is(t, '[')) {
                ++brackets;
            } else if (is(t, ']')) {
                if (--brackets == 0)
                    return;
            } else if (is(t, '(')) {
                ++parentheses;
            } else if (is(t, ')')) {
                if (--parentheses < 0)
                    break;
            } else if (is(t, ';') || is(t, '{') || is(t, '}')) {
                break;
            }
        }
        throw Failure{open.line, "'[' : not closed by ']'", true};
    }

    // From '=' through the closing brace of `sampler_state { ... }`.
    void samplerState(const Token& equals) {
        const Token* keyword = take();
        const Token* open = take();
        if (!open || !is(*open, '{'))
            throw Failure{open ? open->line : keyword->line,
                          "sampler_state: expected '{', found " + quoted(open)};
        const Token& close = skipBlock(*open, "sampler_state block");
        blank(equals.begin, close.end);
    }

    // From '=' through the closing brace of `{ sampler_state { ... }, ... }`, the initialiser of
    // a sampler array. Any other list is left as it is.
    void samplerStateList(const Token& equals) {
        const Token& open = *take();
        const bool states = isWord(peek(), {"sampler_state"});
        const Token& close = skipBlock(open, "'{'");
        if (states)
            blank(equals.begin, close.end);
    }

    int lastLine() const { return tokens.empty() ? 1 : tokens.back().line; }

    size_t indexOf(const Token* t) const { return static_cast<size_t>(t - tokens.data()); }

    // The index of the ')' closing the '(' at `open`, skipping directives; tokens.size() when
    // there is none.
    size_t closingParenthesis(size_t open) const {
        int level = 0;
        for (size_t i = open; i < tokens.size(); ++i) {
            if (tokens[i].kind == TokenKind::Directive)
                continue;
            if (is(tokens[i], '('))
                ++level;
            else if (is(tokens[i], ')') && --level == 0)
                return i;
        }
        return tokens.size();
    }

    // The items of the list between the parentheses at `open` and `close`, split at the commas
    // of its top level: [first token, end) pairs, and the commas between them.
    void splitList(size_t open, size_t close, std::vector<std::pair<size_t, size_t>>& items,
                   std::vector<size_t>& commas) const {
        int level = 0;
        size_t begin = open + 1;
        for (size_t i = open + 1; i < close; ++i) {
            const Token& t = tokens[i];
            if (is(t, '(') || is(t, '[') || is(t, '{'))
                ++level;
            else if (is(t, ')') || is(t, ']') || is(t, '}'))
                --level;
            else if (is(t, ',') && level == 0) {
                items.push_back({begin, i});
                commas.push_back(i);
                begin = i + 1;
            }
        }
        if (begin < close || !commas.empty())
            items.push_back({begin, close});
    }

    // The arguments of every `compile <profile> <entry>(...)` expression of the file: for each,
    // the name an argument gives when it is one identifier, an empty name otherwise.
    std::vector<std::vector<std::string>> compileArguments() const {
        std::vector<std::vector<std::string>> found;
        std::vector<size_t> code; // the indices of the tokens that are not directives
        for (size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i].kind != TokenKind::Directive)
                code.push_back(i);
        for (size_t k = 0; k + 3 < code.size(); ++k) {
            const Token& keyword = tokens[code[k]];
            if (keyword.kind != TokenKind::Identifier || word(keyword) != "compile" ||
                word(tokens[code[k + 2]]) != entry || !is(tokens[code[k + 3]], '('))
                continue;
            const size_t close = closingParenthesis(code[k + 3]);
            if (close == tokens.size())
                continue;
            std::vector<std::pair<size_t, size_t>> items;
            std::vector<size_t> commas;
            splitList(code[k + 3], close, items, commas);
            std::vector<std::string> names;
            for (auto [begin, end] : items)
                names.push_back(end == begin + 1 && tokens[begin].kind == TokenKind::Identifier
                                    ? std::string(word(tokens[begin]))
                                    : std::string());
            found.push_back(std::move(names));
        }
        return found;
    }

    // Direct3D 9's effect framework gives the entry point's `uniform` parameters the values of
    // the technique's `compile` arguments. A parameter that every `compile` of the entry point
    // binds to the same global variable becomes a local copy of that global, so the program's
    // constant is the global the engine sets; any other stays a constant of its own name.
    void bindUniformParameters() {
        const std::vector<std::vector<std::string>> calls = compileArguments();
        if (calls.empty())
            return;
        struct Insertion {
            size_t at;
            std::string text;
        };
        std::vector<Insertion> insertions;
        for (const EntryDefinition& definition : entryDefinitions) {
            const size_t open = indexOf(definition.parameters);
            const size_t close = closingParenthesis(open);
            if (close == tokens.size())
                continue;
            std::vector<std::pair<size_t, size_t>> parameters;
            std::vector<size_t> commas;
            splitList(open, close, parameters, commas);
            std::vector<bool> kept(parameters.size(), true);
            std::string copies;
            size_t uniformIndex = 0;
            for (size_t p = 0; p < parameters.size(); ++p) {
                auto [begin, end] = parameters[p];
                size_t type = begin;
                bool isUniform = false;
                while (type < end && isWord(&tokens[type], {"uniform", "in", "const"})) {
                    isUniform = isUniform || word(tokens[type]) == "uniform";
                    ++type;
                }
                if (!isUniform)
                    continue;
                const size_t argument = uniformIndex++;
                size_t stop = type; // the first ':', '=' or '[' after the type
                while (stop < end && !is(tokens[stop], ':') && !is(tokens[stop], '=') &&
                       !is(tokens[stop], '['))
                    ++stop;
                size_t arrayEnd = stop;
                while (arrayEnd < end && !is(tokens[arrayEnd], ':') && !is(tokens[arrayEnd], '='))
                    ++arrayEnd;
                if (stop < type + 2 || tokens[stop - 1].kind != TokenKind::Identifier)
                    continue; // the front end reports it
                std::string global;
                for (const std::vector<std::string>& call : calls) {
                    const std::string name = argument < call.size() ? call[argument] : "";
                    if (name.empty() || !globals.count(name) ||
                        (!global.empty() && name != global)) {
                        global.clear();
                        break;
                    }
                    global = name;
                }
                if (global.empty())
                    continue;
                kept[p] = false;
                std::string declaration(source.substr(tokens[type].begin, tokens[arrayEnd - 1].end -
                                                                              tokens[type].begin));
                std::replace_if(
                    declaration.begin(), declaration.end(),
                    [](char c) { return c == '\n' || c == '\r'; }, ' ');
                copies += " " + declaration + " = " + global + ";";
            }
            if (copies.empty())
                continue;
            // Between two kept parameters the comma just before the second stays.
            std::vector<bool> keepComma(commas.size(), false);
            bool keptBefore = false;
            for (size_t p = 0; p < parameters.size(); ++p) {
                if (kept[p] && keptBefore)
                    keepComma[p - 1] = true;
                keptBefore = keptBefore || kept[p];
            }
            for (size_t p = 0; p < parameters.size(); ++p)
                if (!kept[p])
                    blank(tokens[parameters[p].first].begin, tokens[parameters[p].second - 1].end);
            for (size_t c = 0; c < commas.size(); ++c)
                if (!keepComma[c])
                    blank(tokens[commas[c]].begin, tokens[commas[c]].end);
            insertions.push_back({definition.body->end, copies});
        }
        std::sort(insertions.begin(), insertions.end(),
                  [](const Insertion& a, const Insertion& b) { return a.at > b.at; });
        for (const Insertion& i : insertions)
            text.insert(i.at, i.text);
    }

    std::string_view source;
    std::vector<Token> tokens;
    std::vector<const Token*> directives; // in source order
    std::string text;
    size_t next = 0;
    int depth = 0;
    std::vector<Conditional> conditionals;
    std::map<std::string, int> globals; // name -> line of its declaration

    // The entry point whose uniform parameters are bound, and its definitions: the '(' of the
    // parameter list and the '{' of the body.
    struct EntryDefinition {
        const Token* parameters;
        const Token* body;
    };
    std::string_view entry;
    const Token* entryParameters = nullptr;
    std::vector<EntryDefinition> entryDefinitions;
};

} // namespace

ProgramText stripEffectSyntax(std::string_view source, std::string_view name,
                              std::string_view entryPoint) {
    ProgramText result;
    try {
        result.text = Stripper(source, Lexer(source).run()).run(entryPoint);
    } catch (const Failure& f) {
        result.text.clear();
        result.error =
            "ERROR: " + std::string(name) + ":" + std::to_string(f.line) + ": " + f.message;
        result.final = f.final;
    }
    return result;
}

} // namespace KAZ::platform
