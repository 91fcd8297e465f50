/*
 * Checks the XML parser from the routing of elements to its handling of errors, files and streams,
 * and the small text helpers beside it. Most tests parse a short document with a root handler that
 * the test owns; the parser asks the current handler for a child, runs it and deletes it.
 * Journals, deletion counts and reference counts then show which handlers ran and that each was
 * released once. The root must outlive its parser, so it is declared first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kvLog.h"
#include "kvXMLTestSupport.h"

namespace {

// The readers' warnings go through the diagnostic sink, which is silent
// unless verbose.
struct VerboseLog {
    // The switch is global, so the destructor turns it off again even when a test leaves early.
    VerboseLog() { Halden::Log::setVerbose(true); }
    ~VerboseLog() { Halden::Log::setVerbose(false); }
};

using namespace XMLTest;
using Halden::auto_ref;
using Halden::XML::AutoRefObjectDescriptionParseElement;
using Halden::XML::RootElement;
using Halden::XML::StackedParser;

// The object a document describes, shared by reference as the readers do.
struct Target : KvRefCounter {
    std::string description;
    void setDescription(const std::string& text) { description = text; }
};

// An element with the default childElement.
struct PlainElement : ParseElement {
    PlainElement(const std::string& name, const auto_ref<Target>& target)
        : ParseElement(name), target(target) {}
    // A counted reference: a handler that is never deleted would keep the target's count up, which
    // the refCount() checks would show.
    auto_ref<Target> target;
};

// An element whose "description" child writes into the target.
struct DescribedElement : ParseElement {
    DescribedElement(const std::string& name, const auto_ref<Target>& target)
        : ParseElement(name), target(target) {}
    // Only "description" gets a handler here. Other names go to the default, which refuses them.
    ParseElement* childElement(Parser& parser, const std::string& child) override {
        if (child == "description") {
            return new AutoRefObjectDescriptionParseElement<auto_ref<Target>>(target);
        }
        return ParseElement::childElement(parser, child);
    }
    auto_ref<Target> target;
};

// The journal comes from the caller, so its events and deletions can still be read when parse()
// throws and nothing is returned.
std::vector<std::string> parseWithRecorder(const std::string& text, Journal& journal) {
    Recorder root("", journal);
    {
        StackedParser parser(&root);
        parser.parse(text);
        EXPECT_EQ(parser.current(), &root);
        // The depth counts the handlers below the current one, so it is 0 when only the root is
        // left.
        EXPECT_EQ(parser.depth(), 0u);
    }
    EXPECT_EQ(journal.deletions[""], 0);  // the root belongs to the caller
    return journal.events;
}

TEST(StackedParser, RoutesElementsToTheHandlersTheirParentsChose) {
    Journal journal;
    // The item's text consists of plain characters, a CDATA section and an entity. The handler
    // joins whatever pieces arrive, so the end event shows one text with the markup characters
    // resolved.
    auto events = parseWithRecorder(
        "<doc name='d'><item name='one'>text<![CDATA[ <more>]]> &amp; end</item>"
        "<group><item name='two'/></group></doc>",
        journal);
    const std::vector<std::string> expected = {
        "start doc(d)", "start item(one)", "end item \"text <more> & end\"",
        "start group",  "start item(two)", "end item",
        "end group",    "end doc",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(journal.deletions["doc"], 1);
    EXPECT_EQ(journal.deletions["item"], 2);
    EXPECT_EQ(journal.deletions["group"], 1);
}

TEST(StackedParser, TextsWithoutElementsAreNotFailures) {
    // Expat itself reports "no element found" for such texts; the parser has to let that pass when
    // no element was ever opened.
    for (const char* text : {"", "  \n\t", "<?xml version='1.0'?>", "<!-- nothing -->"}) {
        SCOPED_TRACE(text);
        Journal journal;
        EXPECT_NO_THROW(parseWithRecorder(text, journal));
        EXPECT_TRUE(journal.events.empty());
    }
}

TEST(StackedParser, RootAndChildRefusalsAreElementErrors) {
    struct Case {
        const char* rootName;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"a", "<a><b/></a>", "At line 1, element 'b' cannot be a child element of a"},
        {"paramset", "<ParamSet/>",
         "At line 1, element 'ParamSet' Expecting root XML element 'paramset'"},
        {"paramset", "<?xml version='1.0'?>\n<paramset>\n\n  <row/>\n</paramset>",
         "At line 4, element 'row' cannot be a child element of paramset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto_ref<Target> target(new Target);
        {
            // The root takes a second reference to the target beside the local one, so the count
            // should be 2 while it lives and 1 afterwards.
            RootElement<auto_ref<Target>, PlainElement> root(target, c.rootName);
            {
                StackedParser parser(&root);
                auto failure = parseFailure([&] { parser.parse(c.text); });
                EXPECT_EQ(failure.first, "XML parsing,");
                EXPECT_EQ(failure.second, c.error);
                EXPECT_TRUE(parser.hasError());
            }
            // Every element handler is gone; only the root holds the target.
            EXPECT_EQ(target->refCount(), 2u);
        }
        EXPECT_EQ(target->refCount(), 1u);
    }
}

TEST(StackedParser, AnUnreportedNullChildIsNotHandled) {
    Journal journal;
    // The recorder answers names that start with "null" with a null pointer and reports nothing,
    // so the error has to come from the parser itself.
    auto failure = parseFailure([&] { parseWithRecorder("<doc>\n  <nullish/>\n</doc>", journal); });
    EXPECT_EQ(failure.second, "At line 2, element 'nullish'  element is not handled");
    EXPECT_EQ(journal.events, std::vector<std::string>{"start doc"});  // doc never ends
    EXPECT_EQ(journal.deletions["doc"], 1);
}

TEST(StackedParser, AbortedParseDeletesEveryOpenHandlerOnce) {
    Journal journal;
    Recorder root("", journal);
    {
        StackedParser parser(&root);
        auto failure = parseFailure([&] {
            parser.parse("<doc><group><item><leaf>\n<bad/></leaf><after/></item></group></doc>");
        });
        EXPECT_EQ(failure.second, "At line 2, element 'bad' cannot be a child element of leaf");
        EXPECT_EQ(parser.depth(), 4u);  // root, doc, group and item below leaf
        // A failed parse leaves its open handlers in place, and they go only with the parser. That
        // is why the parser has a block of its own and the deletions are compared after it.
        EXPECT_TRUE(journal.deletions.empty());
    }
    // Nothing ran after the error: no end, no later sibling.
    const std::vector<std::string> expected = {"start doc", "start group", "start item",
                                               "start leaf"};
    EXPECT_EQ(journal.events, expected);
    const std::map<std::string, int> deleted = {{"doc", 1}, {"group", 1}, {"item", 1}, {"leaf", 1}};
    // The whole map is compared, so an extra entry would fail too. The root is still alive and has
    // none, and reading it with deletions[""] before this line would add one with the value 0.
    EXPECT_EQ(journal.deletions, deleted);
}

TEST(StackedParser, AChildAnsweredWithAnErrorIsNotLost) {
    Journal journal;
    // The "liar" handler reports an error and still returns a new child. The parser must take
    // ownership of that child before it gives up, or x would leak.
    auto failure = parseFailure([&] { parseWithRecorder("<liar><x/></liar>", journal); });
    EXPECT_EQ(failure.second, "At line 1, element 'x' is refused");
    EXPECT_EQ(journal.deletions["x"], 1);
    EXPECT_EQ(journal.deletions["liar"], 1);
}

TEST(StackedParser, HandlerExceptionsLeaveTheParseUnchanged) {
    for (const char* name : {"throwstart", "throwend", "throwtext"}) {
        SCOPED_TRACE(name);
        Journal journal;
        Recorder root("", journal);
        // One text serves all three names: the "t" is there to reach characters(), and the after
        // element shows whether parsing went on past the exception.
        const std::string text = std::string("<doc><") + name + ">t</" + name + "><after/></doc>";
        {
            StackedParser parser(&root);
            EXPECT_THROW(parser.parse(text), std::runtime_error);
        }
        // The failing element's own end event is allowed, since throwend records it before it
        // throws. What must not appear is anything about after, or the end of doc.
        for (const std::string& event : journal.events) {
            EXPECT_EQ(event.find("after"), std::string::npos) << event;
            EXPECT_NE(event, "end doc");
        }
        EXPECT_EQ(journal.deletions["doc"], 1);
        EXPECT_EQ(journal.deletions[name], 1);
        EXPECT_EQ(journal.deletions[""], 0);
    }
    Journal journal;
    // Raised directly in the document, the BadValue reaches the caller with its own type. Raised
    // inside an external entity, it ends as a parse failure at the reference.
    EXPECT_THROW(parseWithRecorder("<doc><badvalue/></doc>", journal),
                 Halden::Exceptions::BadValue);
}

TEST(StackedParser, DescriptionElementsWriteTheirObjectsText) {
    auto_ref<Target> target(new Target);
    {
        RootElement<auto_ref<Target>, DescribedElement> root(target, "effect");
        StackedParser parser(&root);
        parser.parse(
            "<effect>\n<description>Tracks <![CDATA[<features>]]>\n &amp; more</description>\n"
            "</effect>");
    }
    // The line breaks around the description element belong to effect and are not part of the
    // text, while the one inside the element is kept.
    EXPECT_EQ(target->description, "Tracks <features>\n & more");
    // The root, the effect handler and the description handler each had access to the target; a
    // count of 1 shows that none of them still holds it.
    EXPECT_EQ(target->refCount(), 1u);
}

TEST(Parser, UnreadAttributesAreAWarningByDefault) {
    VerboseLog verbose;
    Journal journal;
    Recorder root("", journal);
    StackedParser parser(&root);
    testing::internal::CaptureStderr();
    // The second row spells the attribute NAME, which is folded and read as name, so only the
    // first row causes a warning.
    parser.parse("<doc><row name='r' colour='red'/><row NAME='s'/></doc>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING! XML Element row has unknown attributes  'Unknown attributes 'colour'\n");
    EXPECT_FALSE(parser.hasError());
    EXPECT_EQ(journal.events.back(), "end doc");
}

TEST(Parser, UnreadAttributesAreAnErrorWithoutWarnOnly) {
    Journal journal;
    Recorder root("", journal);
    StackedParser parser(&root);
    parser.setWarnOnly(false);
    testing::internal::CaptureStderr();
    auto failure = parseFailure([&] { parser.parse("<doc>\n<row size='3' colour='red'/></doc>"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The unread names come in name order, not in document order: colour is listed before size.
    EXPECT_EQ(failure.second, "At line 2, element 'row' Unknown attributes 'colour' 'size'");
}

TEST(Parser, MalformedXmlReportsExpatsPositionAndText) {
    struct Case {
        const char* text;
        const char* position;  // prefix of the first value
        const char* error;
    };
    // Lines count from 1 and columns from 0. In "<a/><b/>" the first element fills columns 0 to 3,
    // so the second root is found at 1/4. Positions that end in a slash leave the column open.
    const Case cases[] = {
        {"<a>\n<b>\n</c>", "XML parsing, at line/column 3/", "mismatched tag"},
        {"<a/><b/>", "XML parsing, at line/column 1/4", "junk after document element"},
        {"<a x='1' x='2'/>", "XML parsing, at line/column 1/", "duplicate attribute"},
        // Always read as UTF-8: the declared encoding does not rescue Latin-1 bytes.
        {"<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>caf\xe9</a>",
         "XML parsing, at line/column 2/", "not well-formed (invalid token)"},
        // Cut off inside the root: expat calls this "no element found" too,
        // but unlike an empty text it is a failure.
        {"<a><b>", "XML parsing, at line/column 1/6", "no element found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Journal journal;
        auto failure = parseFailure([&] { parseWithRecorder(c.text, journal); });
        // Searching backwards from index 0 can match only at the very start, so this compares a
        // prefix.
        EXPECT_EQ(failure.first.rfind(c.position, 0), 0u) << failure.first;
        EXPECT_EQ(failure.second, c.error);
    }
}

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

// The root of a document whose top element reports the sizes of its
// character-data calls.
struct PieceWatcher : ParseElement {
    struct Top : Recorder {
        Top(Journal& journal, std::vector<int>& sink) : Recorder("doc", journal), sink(sink) {}
        void characters(Parser& parser, const char* data, int length) override {
            sink.push_back(length);
            Recorder::characters(parser, data, length);
        }
        // The lengths go into the vector of the PieceWatcher. The parser deletes this handler when
        // its element ends, while the watcher is the caller's root and can still be read after the
        // parse.
        std::vector<int>& sink;
    };
    PieceWatcher(Journal& journal) : ParseElement(""), journal(journal) {}
    ParseElement* childElement(Parser&, const std::string&) override {
        return new Top(journal, pieces);
    }
    Journal& journal;
    std::vector<int> pieces;
};

void parseFileText(const std::string& path, const std::string& text, ParseElement& root) {
    writeFile(path, text);
    std::FILE* in = Halden::XML::openForReading(path.c_str());
    ASSERT_NE(in, nullptr);
    // The cut-off document makes parseFile() throw, and the file has to be closed then as well.
    struct Closer {
        std::FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{in};
    StackedParser parser(&root);
    parser.parseFile(in);
}

TEST(Parser, ParseFileReadsInChunksAndEndsWithAnEmptyOne) {
    const std::string path = testing::TempDir() + "vantage_xml_chunks.xml";
    const std::string open = "<doc>";
    const std::string close = "</doc>";

    // Character data arrives per chunk: the first piece ends at the first
    // 10240-byte boundary of the file.
    {
        Journal journal;
        PieceWatcher root(journal);
        parseFileText(path, open + std::string(25000, 'x') + close, root);
        ASSERT_FALSE(root.pieces.empty());
        // The opening tag takes 5 of the first 10240 bytes, so the first piece holds 10235
        // characters. The other 14765 come in later pieces, whose number is left open.
        EXPECT_EQ(root.pieces.front(), Parser::kChunkSize - static_cast<int>(open.size()));
        int total = 0;
        for (int n : root.pieces) total += n;
        EXPECT_EQ(total, 25000);
    }

    // A document of exactly one chunk: only the final empty chunk tells expat
    // that it ends, so a whole one succeeds and a cut-off one fails.
    const std::string whole = open + std::string(10240 - open.size() - close.size(), 'y') + close;
    ASSERT_EQ(whole.size(), 10240u);
    {
        Journal journal;
        Recorder root("", journal);
        parseFileText(path, whole, root);
        ASSERT_FALSE(journal.events.empty());
        // The event goes on with the element's long text, so only its first 7 characters are
        // compared.
        EXPECT_EQ(journal.events.back().compare(0, 7, "end doc"), 0);
    }
    {
        Journal journal;
        Recorder root("", journal);
        // 5 bytes of opening tag and 10235 characters make 10240 again, this time without a
        // closing tag.
        auto failure =
            parseFailure([&] { parseFileText(path, open + std::string(10235, 'y'), root); });
        EXPECT_EQ(failure.second, "no element found");
    }
    std::remove(path.c_str());

    // A folder opens but cannot be read: that is no empty document.
    std::FILE* folder = Halden::XML::openForReading(testing::TempDir().c_str());
    ASSERT_NE(folder, nullptr);
    Journal journal;
    Recorder root("", journal);
    StackedParser parser(&root);
    auto failure = parseFailure([&] { parser.parseFile(folder); });
    std::fclose(folder);
    EXPECT_EQ(failure.first, "XML parsing, reading the file,");
    // The second value is the system's own text for the failed read, so it is compared with
    // strerror() and not with a fixed wording.
    EXPECT_EQ(failure.second, std::strerror(EISDIR));
}

TEST(Parser, ParseStreamReadsTheWholeStream) {
    // The text is longer than one chunk of 10240 bytes, and the item behind it is seen only if
    // reading goes on to the end.
    std::istringstream stream("<doc>" + std::string(30000, 'z') + "<item name='i'/></doc>");
    Journal journal;
    Recorder root("", journal);
    StackedParser parser(&root);
    parser.parseStream(stream);
    // The text of doc is recorded only with its end event, so the item's start directly follows
    // the start of doc.
    EXPECT_EQ(journal.events[1], "start item(i)");
    EXPECT_EQ(journal.events.back().compare(0, 7, "end doc"), 0);
}

TEST(ParseBool, Texts) {
    struct Case {
        const char* text;
        bool value;
    };
    // A word counts when the text begins with it, as "yesterday" does with "yes". Numbers are read
    // with their base prefix, so "0x10" is 16 and "010" is 8, both true because they are not 0. A
    // vertical tab is skipped before a number but not before a word, hence "\v1" is true and
    // "\vtrue" false.
    const Case cases[] = {
        {" TRUE", true},     {"Vrai", true},     {"vero", true}, {"\t\nyes", true},
        {"yesterday", true}, {"true!", true},    {"0x10", true}, {"010", true},
        {"  7", true},       {"-1", true},       {"\v1", true},  // strtol skips \v itself
        {"0", false},        {"no", false},      {"off", false}, {"", false},
        {"FALSE", false},    {"falsely", false}, {"0x0", false}, {"\vtrue", false},
        {"maybe", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Halden::XML::parseBool(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_FALSE(Halden::XML::parseBool(nullptr));
}

TEST(EqualsIgnoreCase, ComparesWholeTextsOrPrefixes) {
    EXPECT_TRUE(Halden::XML::equalsIgnoreCase("Bool", "bOOL"));
    EXPECT_FALSE(Halden::XML::equalsIgnoreCase("bool", "boolean"));
    // With a length of 4 only "bool" and "BOOL" are compared. The fifth characters, e and X,
    // differ, so a length of 5 fails.
    EXPECT_TRUE(Halden::XML::equalsIgnoreCase("boolean", "BOOLX", 4));
    EXPECT_FALSE(Halden::XML::equalsIgnoreCase("boolean", "BOOLX", 5));
}

}  // namespace
