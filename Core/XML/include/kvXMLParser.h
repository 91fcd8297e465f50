#pragma once

#include <cstdio>
#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

#include "kvAttributeSet.h"

struct XML_ParserStruct;

namespace Halden {
namespace XML {

class ParseElement;

// One expat parse of one document, always read as UTF-8 whatever the document
// declares. Derived classes receive the elements through the three pure
// operations; handlers report problems with elementError(), which stops the
// parse and makes parse()/parseFile() raise Halden::Exceptions::XML::Parse.
//
// No C++ exception ever crosses expat's frames: a callback that catches one
// stores it, stops the parser, and the parse call rethrows it unchanged.
//
// External entities are read only while parsing a file (parseFile), and only
// from files inside the document's folder: a system identifier that is
// absolute or has a ".." component is refused with an element error. A text
// or stream parse refuses every external entity.
class Parser {
public:
    static constexpr int kChunkSize = 10240;

    Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    virtual void startElement(const std::string& name, AttributeSet& attributes) = 0;
    virtual void endElement(const std::string& name) = 0;
    virtual void characterData(const char* data, int length) = 0;

    virtual ~Parser();

    // The whole text in one final call. An empty text (or one without any
    // element) is not a failure and reaches no handler.
    virtual void parse(const char* buffer, int length);
    virtual void parse(const std::string& text);

    // Reads an open file in chunks of kChunkSize bytes and leaves it open.
    // documentPath, when given, is the file's path: external entities are
    // then resolved in its folder; without it, in the current folder.
    void parseFile(std::FILE* file, const std::string& documentPath = std::string());

    // Reads a stream in chunks of kChunkSize bytes; external entities are
    // refused, as for a text.
    void parseStream(std::istream& stream);

    // Records "At line N, element '<name>' <message>" (N from the parser now
    // reading) and stops the parse. Does not throw.
    void elementError(const std::string& name, const std::string& message);

    bool hasError() const { return hasError_; }
    const std::string& errorText() const { return errorText_; }

    // Unknown attributes are a warning on the standard error stream (true,
    // the default) or an element error (false).
    bool warnOnly() const { return warnOnly_; }
    void setWarnOnly(bool warnOnly) { warnOnly_ = warnOnly; }

    // Attribute names are folded to lower case (true, the default).
    bool caseInsensitive() const { return caseInsensitive_; }
    void setCaseInsensitive(bool caseInsensitive) { caseInsensitive_ = caseInsensitive; }

private:
    struct Callbacks;
    friend struct Callbacks;

    XML_ParserStruct* currentParser() const { return activeParsers_.back(); }
    bool stopped() const { return hasError_ || pending_ != nullptr; }
    void stopCurrent();
    void feed(XML_ParserStruct* parser, std::FILE* file);  // one document or entity
    void finishCall(bool failed);                          // raises or returns
    int readEntity(XML_ParserStruct* parser, const char* context, const char* base,
                   const char* systemId);

    XML_ParserStruct* expatParser_;
    std::vector<XML_ParserStruct*> activeParsers_;  // document first, entities after
    std::string errorText_;
    bool hasError_ = false;
    bool warnOnly_ = true;
    bool caseInsensitive_ = true;
    bool entitiesAllowed_ = false;
    bool sawElement_ = false;
    std::exception_ptr pending_;
};

// Routes each element to a ParseElement chosen by the handler of its parent.
// The root handler belongs to the caller; every handler returned by a
// childElement() belongs to the parser, which deletes it when its element
// ends or, after an aborted parse, when the parser is destroyed.
class StackedParser : public Parser {
public:
    explicit StackedParser(ParseElement* root);
    ~StackedParser() override;

    void startElement(const std::string& name, AttributeSet& attributes) override;
    void endElement(const std::string& name) override;
    void characterData(const char* data, int length) override;

    ParseElement* root() const { return root_; }
    ParseElement* current() const { return current_; }
    // Number of handlers below the current one (the open elements' parents).
    std::size_t depth() const { return stack_.size(); }

private:
    void release(ParseElement* handler);

    ParseElement* root_;
    ParseElement* current_;
    std::vector<ParseElement*> stack_;
};

// Leading blanks, tabs, newlines, carriage returns and form feeds are
// skipped; then, ignoring case, a text beginning "true", "yes", "vero" or
// "vrai" is true and one beginning "false" is false (prefixes only: "falsely"
// is false). Anything else is read whole by strtol with base 0 ("0x10" and
// "010" are numbers) and is true when not 0. A null text is false.
bool parseBool(const char* text);

bool equalsIgnoreCase(const std::string& a, const std::string& b);
// Compares at most the first length characters.
bool equalsIgnoreCase(const std::string& a, const std::string& b, std::size_t length);

// fopen(path, "r"); null when the file cannot be opened.
std::FILE* openForReading(const char* path);

}  // namespace XML
}  // namespace Halden
