/*
 * Drives expat over a text, a file or a stream and turns its C callbacks into virtual calls on a
 * Parser. A callback never throws into expat: it records an error text or an exception and stops
 * the parser, and finishCall() raises the result once expat has returned. Files and their external
 * entities nest through activeParsers_, whose last entry is the parser now reading. StackedParser
 * builds on this with a stack of handlers, in which the handler of the open element chooses the
 * one for each child.
 */
#include "kvXMLParser.h"

#include <expat.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>

#include "kvException.h"
#include "kvFileSystem.h"
#include "kvLog.h"
#include "kvParseElement.h"
#include "kvString.h"

namespace Halden {
namespace XML {

namespace {

const char* const kSource = "Core/XML/src/kvXMLParser";

// The folder part of a path, separator included; empty for a bare name.
std::string folderOf(const std::string& path) {
    // "docs/a.xml" gives "docs/", "/a.xml" gives "/", and "a.xml" gives an empty folder.
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A system identifier that stays inside the folder it is resolved in: not
// empty, not absolute, and without a ".." component.
bool staysInsideFolder(const std::string& systemId) {
    if (systemId.empty() || systemId[0] == '/') return false;
    std::string::size_type begin = 0;
    // Compares whole components, with both slashes as separators: "a/../b" is refused at its
    // second component, while "a..b" is one component and passes.
    while (begin <= systemId.size()) {
        std::string::size_type end = systemId.find_first_of("/\\", begin);
        if (end == std::string::npos) end = systemId.size();
        if (systemId.compare(begin, end - begin, "..") == 0) return false;
        begin = end + 1;
    }
    return true;
}

[[noreturn]] void throwNoBuffer() {
    throw Exceptions::OutOfMemory("unknown()", kSource, __LINE__, std::int32_t(Parser::kChunkSize),
                                  "XML parser");
}

// A file that cannot be read (a folder, an I/O error) must not pass for one
// that ended.
[[noreturn]] void throwReadError(int errorNumber) {
    throw Exceptions::XML::Parse("unknown()", kSource, __LINE__, "XML parsing, reading the file,",
                                 errorText(errorNumber));
}

// Closes the entity's file and frees its expat parser however the read ends.
struct EntityGuard {
    std::vector<XML_Parser>& active;
    XML_Parser parser;
    std::FILE* file;
    ~EntityGuard() {
        // A null parser means that creation failed and nothing was pushed, so only the file is
        // closed. Otherwise the entry is popped before the parser is freed, and currentParser() is
        // the enclosing parser again.
        if (parser) {
            active.pop_back();
            XML_ParserFree(parser);
        }
        std::fclose(file);
    }
};

}  // namespace

// The expat callbacks. None of them lets an exception escape into expat.
struct Parser::Callbacks {
    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attributes) {
        Parser& self = *static_cast<Parser*>(data);
        // Set even when the parse is already stopped, as finishCall() uses it to tell an empty
        // text from a document that was cut off.
        self.sawElement_ = true;
        // expat may still deliver some callbacks after XML_StopParser, such as the end of an empty
        // element, so each callback checks for itself.
        if (self.stopped()) return;
        try {
            std::string elementName(name);
            AttributeSet set(attributes, self.caseInsensitive_);
            self.startElement(elementName, set);
            // The handler has taken the attributes it knows out of the set; those left over are
            // the unknown ones.
            if (self.stopped() || set.size() == 0) return;
            std::string message = "Unknown attributes" + set.unusedList();
            if (self.warnOnly_) {
                Halden::Log::err() << "WARNING! XML Element " << elementName
                                   << " has unknown attributes  '" << message << std::endl;
            } else {
                self.elementError(elementName, message);
            }
        } catch (...) {
            // Kept until expat has returned; throwing from here would unwind through C frames.
            self.pending_ = std::current_exception();
            self.stopCurrent();
        }
    }

    static void XMLCALL end(void* data, const XML_Char* name) {
        Parser& self = *static_cast<Parser*>(data);
        if (self.stopped()) return;
        try {
            self.endElement(name);
        } catch (...) {
            self.pending_ = std::current_exception();
            self.stopCurrent();
        }
    }

    static void XMLCALL characters(void* data, const XML_Char* text, int length) {
        Parser& self = *static_cast<Parser*>(data);
        if (self.stopped()) return;
        try {
            self.characterData(text, length);
        } catch (...) {
            self.pending_ = std::current_exception();
            self.stopCurrent();
        }
    }

    static int XMLCALL entity(XML_Parser parser, const XML_Char* context, const XML_Char* base,
                              const XML_Char* systemId, const XML_Char* /*publicId*/) {
        Parser& self = *static_cast<Parser*>(XML_GetUserData(parser));
        try {
            return self.readEntity(parser, context, base, systemId);
        } catch (Exceptions::ExceptionI& e) {
            // The entity fails and with it the document; keep the cause.
            try {
                Exceptions::ExceptionStack::push(e, 0, "unknown()", kSource, __LINE__);
            } catch (...) {
            }
        } catch (...) {
        }
        self.pending_ = nullptr;
        // This value is 0, which tells expat that the entity failed; the enclosing parse then ends
        // with an error too.
        return XML_STATUS_ERROR;
    }
};

Parser::Parser() : expatParser_(XML_ParserCreate("UTF-8")) {
    if (!expatParser_) throw std::bad_alloc();
    // The document's parser stays at the bottom for the object's whole life, so currentParser()
    // always has an entry to return.
    activeParsers_.push_back(expatParser_);
    // Lets the static callbacks find their Parser object.
    XML_SetUserData(expatParser_, this);
    XML_SetElementHandler(expatParser_, &Callbacks::start, &Callbacks::end);
    XML_SetCharacterDataHandler(expatParser_, &Callbacks::characters);
    XML_SetExternalEntityRefHandler(expatParser_, &Callbacks::entity);
}

Parser::~Parser() {
    XML_ParserFree(expatParser_);
}

void Parser::stopCurrent() {
    // XML_FALSE makes the stop final: the parse cannot be resumed, and expat's parse call returns
    // an error status.
    XML_StopParser(currentParser(), XML_FALSE);
}

void Parser::elementError(const std::string& name, const std::string& message) {
    // Inside an entity this is the line in the entity's own file, because the innermost parser is
    // asked.
    unsigned long line = XML_GetCurrentLineNumber(currentParser());
    stopCurrent();
    // Appends, so a further error reported before the parse unwinds does not replace the first
    // one.
    errorText_ += "At line " + std::to_string(line) + ", element '" + name + "' " + message;
    hasError_ = true;
}

void Parser::finishCall(bool failed) {
    // The order matters: a stored exception or a handler's error has stopped expat, whose own code
    // would then only say that the parse was aborted. That code is looked at last, when neither of
    // the others is set.
    if (pending_) {
        std::exception_ptr pending = pending_;
        // Cleared before the rethrow so that the exception is raised once.
        pending_ = nullptr;
        std::rethrow_exception(pending);
    }
    if (hasError_) {
        throw Exceptions::XML::Parse("unknown()", kSource, __LINE__, "XML parsing,", errorText_);
    }
    if (!failed) return;
    XML_Error code = XML_GetErrorCode(expatParser_);
    if (code == XML_ERROR_NONE) return;
    // expat also says "no element found" for a document cut off inside its
    // root element; only a text without any element is quietly empty.
    if (code == XML_ERROR_NO_ELEMENTS && !sawElement_) return;
    std::string where = "XML parsing, at line/column " +
                        std::to_string(XML_GetCurrentLineNumber(expatParser_)) + "/" +
                        std::to_string(XML_GetCurrentColumnNumber(expatParser_));
    throw Exceptions::XML::Parse("unknown()", kSource, __LINE__, where,
                                 std::string(XML_ErrorString(code)));
}

void Parser::parse(const char* buffer, int length) {
    entitiesAllowed_ = false;
    XML_Status status = XML_Parse(expatParser_, buffer, length, XML_TRUE);
    finishCall(status == XML_STATUS_ERROR);
}

void Parser::parse(const std::string& text) {
    parse(text.data(), static_cast<int>(text.size()));
}

void Parser::feed(XML_Parser parser, std::FILE* file) {
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kChunkSize);
        if (!buffer) throwNoBuffer();
        // Reads straight into expat's own buffer. A file of 25000 bytes takes reads of 10240,
        // 10240, 4520 and 0 bytes; the empty one makes the final call that lets expat check that
        // the document is complete.
        std::size_t count = std::fread(buffer, 1, kChunkSize, file);
        // Tested before parsing, since a failed read also returns a short or zero count and would
        // look like the end of the file.
        if (std::ferror(file)) throwReadError(errno);
        bool last = count == 0;
        XML_Status status = XML_ParseBuffer(parser, static_cast<int>(count), last);
        if (status == XML_STATUS_ERROR || stopped()) {
            finishCall(true);
            return;
        }
        if (last) return;
    }
}

void Parser::parseFile(std::FILE* file, const std::string& documentPath) {
    entitiesAllowed_ = true;
    std::string folder = folderOf(documentPath);
    // expat hands this base to the entity callback, where readEntity() puts it before the system
    // identifier. A bare file name sets none.
    if (!folder.empty()) XML_SetBase(expatParser_, folder.c_str());
    feed(expatParser_, file);
}

void Parser::parseStream(std::istream& stream) {
    entitiesAllowed_ = false;
    for (;;) {
        void* buffer = XML_GetBuffer(expatParser_, kChunkSize);
        if (!buffer) throwNoBuffer();
        stream.read(static_cast<char*>(buffer), kChunkSize);
        // A short last read puts the stream in a failed state, but its bytes are still counted
        // here and parsed; the next read yields 0 and ends the loop.
        std::streamsize count = stream.gcount();
        bool last = count == 0;
        XML_Status status = XML_ParseBuffer(expatParser_, static_cast<int>(count), last);
        if (status == XML_STATUS_ERROR || stopped()) {
            finishCall(true);
            return;
        }
        if (last) return;
    }
}

int Parser::readEntity(XML_Parser parser, const char* context, const char* base,
                       const char* systemId) {
    std::string name = context ? context : "";
    std::string id = systemId ? systemId : "";
    if (!entitiesAllowed_) {
        elementError(name, "refers to the external entity '" + id +
                               "', which is only allowed in documents read from a file");
        return XML_STATUS_ERROR;
    }
    if (!staysInsideFolder(id)) {
        elementError(name, "refers to the external entity '" + id +
                               "', which is not a file inside the document's folder");
        return XML_STATUS_ERROR;
    }
    // With base "docs/" and identifier "ch/one.xml" this opens "docs/ch/one.xml"; the entity's own
    // base is then "docs/ch/".
    std::string path = base && *base ? ensureTrailingSeparator(base) + id : id;
    std::FILE* file = openForReading(path.c_str());
    if (!file) {
        elementError(name, "Could not open file '" + path + "' for entity '" + name + "'");
        return XML_STATUS_ERROR;
    }
    // Takes charge of the file before the parser exists, so the early return below still closes
    // it.
    EntityGuard guard{activeParsers_, nullptr, file};
    // The new parser inherits the handlers and user data of the enclosing one, so the entity's
    // elements reach the same Parser object.
    XML_Parser entityParser = XML_ExternalEntityParserCreate(parser, context, nullptr);
    if (!entityParser) return XML_STATUS_ERROR;
    // From here elementError() and stopCurrent() act on the entity's parser.
    activeParsers_.push_back(entityParser);
    guard.parser = entityParser;
    // The entity's own entities resolve next to it.
    std::string folder = folderOf(path);
    if (!folder.empty()) XML_SetBase(entityParser, folder.c_str());

    for (;;) {
        void* buffer = XML_GetBuffer(entityParser, kChunkSize);
        if (!buffer) throwNoBuffer();
        std::size_t count = std::fread(buffer, 1, kChunkSize, file);
        if (std::ferror(file)) return XML_STATUS_ERROR;
        bool last = count == 0;
        XML_Status status = XML_ParseBuffer(entityParser, static_cast<int>(count), last);
        if (status == XML_STATUS_ERROR || stopped()) {
            // Caught by Callbacks::entity, the caller of this function, so it does not reach
            // expat.
            if (pending_) std::rethrow_exception(pending_);  // recorded by the callback
            return XML_STATUS_ERROR;
        }
        if (last) return XML_STATUS_OK;
    }
}

// ---- StackedParser ----------------------------------------------------------

StackedParser::StackedParser(ParseElement* root) : root_(root), current_(root) {}

StackedParser::~StackedParser() {
    // After an aborted parse the stack still holds the handlers of the open elements' parents, and
    // current_ the innermost one. After a complete parse the stack is empty and current_ is the
    // root, so nothing is deleted.
    while (!stack_.empty()) {
        release(stack_.back());
        stack_.pop_back();
    }
    release(current_);
    current_ = root_;
}

void StackedParser::release(ParseElement* handler) {
    // The root may be on the stack or current, and it belongs to the caller.
    if (handler != root_) delete handler;
}

void StackedParser::startElement(const std::string& name, AttributeSet& attributes) {
    // The parent's handler may refuse by reporting an error, by returning null, or both; only a
    // null without an error gets the general message below.
    ParseElement* child = current_ ? current_->childElement(*this, name) : nullptr;
    if (hasError()) {
        // A handler that reported an error and still answered a child: the
        // child would otherwise be lost.
        if (child) release(child);
        return;
    }
    if (!child) {
        elementError(name, " element is not handled");
        return;
    }
    // The child is made current before its start() runs, so if that throws or reports an error the
    // destructor still finds and deletes it.
    stack_.push_back(current_);
    current_ = child;
    current_->start(*this, attributes);
}

void StackedParser::endElement(const std::string&) {
    if (hasError()) return;
    // Runs while the handler is still current; it is deleted straight after, so a parent must not
    // use the child's pointer once the element has ended.
    current_->end(*this);
    release(current_);
    if (stack_.empty()) {
        current_ = root_;
    } else {
        // For <a><b/></a> the stack goes from empty to root, then root and a; the two ends bring
        // back a, then the root.
        current_ = stack_.back();
        stack_.pop_back();
    }
}

void StackedParser::characterData(const char* data, int length) {
    if (current_ && !hasError()) current_->characters(*this, data, length);
}

// ---- Handlers ---------------------------------------------------------------

ParseElement* ParseElement::childElement(Parser& parser, const std::string& childName) {
    // The default accepts no children: a handler for an element with children must override this.
    // The null return adds no second message, because the error is already recorded.
    parser.elementError(childName, "cannot be a child element of " + name);
    return nullptr;
}

void ParseElement::start(Parser&, AttributeSet&) {}
void ParseElement::characters(Parser&, const char*, int) {}
void ParseElement::end(Parser&) {}

void DescriptionParseElement::characters(Parser&, const char* data, int length) {
    // expat may deliver one run of text in several pieces, without a terminating null, so each
    // piece is appended by its length.
    if (data && length > 0) text.append(data, static_cast<std::size_t>(length));
}

// ---- Helpers ----------------------------------------------------------------

bool parseBool(const char* text) {
    if (!text) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') ++p;
    if (strncasecmp(p, "true", 4) == 0) return true;
    if (strncasecmp(p, "false", 5) == 0) return false;
    if (strncasecmp(p, "yes", 3) == 0 || strncasecmp(p, "vero", 4) == 0 ||
        strncasecmp(p, "vrai", 4) == 0) {
        return true;
    }
    // Text without leading digits converts to 0, so "maybe" and an empty text are false, as is
    // "0x0"; "2" and "-1" are true.
    return std::strtol(text, nullptr, 0) != 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b, std::size_t length) {
    // A text that ends early still counts: "ab" and "ABC" are equal for length 2 but not for
    // length 3.
    return strncasecmp(a.c_str(), b.c_str(), length) == 0;
}

std::FILE* openForReading(const char* path) {
    // The caller owns the returned file and must close it.
    return path ? std::fopen(path, "r") : nullptr;
}

}  // namespace XML
}  // namespace Halden
