/*
 * Checks when a parser reads external entities and how it reports those it refuses or cannot
 * process. The fixture builds a small folder tree in the temporary directory, writes each document
 * into it as doc.xml and parses it together with its path, against which the entities are
 * resolved. The recorded events and the two values of the raised error then show how far the parse
 * came.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "kvXMLTestSupport.h"

namespace {

using namespace XMLTest;
using Halden::XML::StackedParser;

// A document folder with a sub-folder and a file beside the folder, so that
// an escape would find something to read.
class ExternalEntities : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        top_ = testing::TempDir() + "vantage_xml_entities_" + std::to_string(getpid());
        folder_ = top_ + "/doc";
        mkdir(top_.c_str(), 0700);
        mkdir(folder_.c_str(), 0700);
        mkdir((folder_ + "/sub").c_str(), 0700);
        write(top_ + "/outside.xml", "<item name='outside'/>");
        write(folder_ + "/part.xml", "<item name='part'/>");
        // The reference to part is nested in another entity. Its part.xml is the one beside
        // doc.xml; there is none in sub, so resolving it against the folder of group.xml would
        // fail.
        write(folder_ + "/sub/group.xml", "<group>&part;</group>");
        write(folder_ + "/broken.xml", "<item>");
        write(folder_ + "/refusing.xml", "<leaf>\n\n<x/></leaf>");
        write(folder_ + "/throwing.xml", "<throwstart/>");
        write(folder_ + "/badvalue.xml", "<badvalue/>");
    }
    void TearDown() override {
        // Files go first and sub goes before its parent, because rmdir() removes only empty
        // folders. A path written several times, such as doc.xml, is listed as often, and the
        // repeated removals simply fail.
        for (const std::string& path : written_) std::remove(path.c_str());
        rmdir((folder_ + "/sub").c_str());
        rmdir(folder_.c_str());
        rmdir(top_.c_str());
    }

    // Mode "w" replaces an earlier text, so one test can parse several documents as doc.xml. A
    // failed ASSERT leaves only this function, not the test that called it.
    void write(const std::string& path, const std::string& text) {
        std::FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        written_.push_back(path);
    }

    // A document declaring the entity e for systemId and the entity part for
    // part.xml, whose body is body.
    static std::string document(const std::string& systemId, const std::string& body) {
        return "<!DOCTYPE doc [\n<!ENTITY e SYSTEM '" + systemId +
               "'>\n<!ENTITY part SYSTEM 'part.xml'>\n]>\n<doc>" + body + "</doc>";
    }

    // Parses text as the file doc.xml of the folder.
    void parseAsFile(const std::string& text, Journal& journal) {
        write(folder_ + "/doc.xml", text);
        std::FILE* in = Halden::XML::openForReading((folder_ + "/doc.xml").c_str());
        ASSERT_NE(in, nullptr);
        // Many of these parses end in an exception that passes through this function, and the
        // destructor closes the file then too. It is declared before the parser, so the parser is
        // gone before the file closes.
        struct Closer {
            std::FILE* file;
            ~Closer() { std::fclose(file); }
        } closer{in};
        Recorder root("", journal);
        StackedParser parser(&root);
        parser.parseFile(in, folder_ + "/doc.xml");
    }

    std::string top_;
    std::string folder_;
    std::vector<std::string> written_;
};

TEST_F(ExternalEntities, AreReadFromTheDocumentsFolder) {
    Journal journal;
    parseAsFile(document("sub/group.xml", "&part;&e;"), journal);
    // The item appears twice: once from the direct reference to part and once from inside the
    // group.
    const std::vector<std::string> expected = {
        "start doc",        "start item(part)", "end item",  "start group",
        "start item(part)", "end item",         "end group", "end doc",
    };
    EXPECT_EQ(journal.events, expected);
}

TEST_F(ExternalEntities, ThatLeaveTheFolderAreRefused) {
    // The second id goes down one folder and up two, so it ends at the same outside.xml as the
    // first. "sub/.." stays inside but names the folder itself, not a file.
    for (const std::string id :
         {"../outside.xml", "sub/../../outside.xml", "/etc/hostname", "sub/..", ""}) {
        SCOPED_TRACE(id);
        Journal journal;
        auto failure = parseFailure([&] { parseAsFile(document(id, "&e;"), journal); });
        EXPECT_EQ(failure.first, "XML parsing,");
        EXPECT_EQ(failure.second, "At line 5, element 'e' refers to the external entity '" + id +
                                      "', which is not a file inside the document's folder");
        // The doc element had already started, but nothing from the entity reached a handler.
        EXPECT_EQ(journal.events, std::vector<std::string>{"start doc"});
    }
}

TEST_F(ExternalEntities, AreRefusedInTextsAndStreams) {
    // Even with the current folder at the entity's file, a text reads nothing.
    const std::string text = document(folder_ + "/part.xml", "&part;");
    const std::string expected =
        "At line 5, element 'part' refers to the external entity 'part.xml', which is only "
        "allowed in documents read from a file";
    {
        Journal journal;
        Recorder root("", journal);
        StackedParser parser(&root);
        auto failure = parseFailure([&] { parser.parse(text); });
        EXPECT_EQ(failure.second, expected);
    }
    {
        Journal journal;
        Recorder root("", journal);
        StackedParser parser(&root);
        std::istringstream stream(text);
        auto failure = parseFailure([&] { parser.parseStream(stream); });
        EXPECT_EQ(failure.second, expected);
    }
}

TEST_F(ExternalEntities, FailuresInsideAnEntityFailTheDocument) {
    {
        Journal journal;
        // This id passes the folder check and fails only on opening, hence a different message
        // from that of a refused id.
        auto failure = parseFailure([&] { parseAsFile(document("missing.xml", "&e;"), journal); });
        EXPECT_EQ(failure.second, "At line 5, element 'e' Could not open file '" + folder_ +
                                      "/missing.xml' for entity 'e'");
    }
    {
        // The line is the entity's own.
        Journal journal;
        auto failure = parseFailure([&] { parseAsFile(document("refusing.xml", "&e;"), journal); });
        EXPECT_EQ(failure.second, "At line 3, element 'x' cannot be a child element of leaf");
        EXPECT_EQ(journal.deletions["leaf"], 1);
    }
    // Malformed text and exceptions inside an entity end the entity; the
    // document then fails at the reference.
    Halden::Exceptions::ExceptionStack::clear();
    for (const char* id : {"broken.xml", "throwing.xml", "badvalue.xml"}) {
        SCOPED_TRACE(id);
        Journal journal;
        auto failure = parseFailure([&] { parseAsFile(document(id, "\n&e;"), journal); });
        EXPECT_EQ(failure.first, "XML parsing, at line/column 6/0");
        EXPECT_EQ(failure.second, "error in processing external entity reference");
        EXPECT_EQ(journal.deletions["doc"], 1);
    }
    // The cause of a failed entity stays on record.
    EXPECT_TRUE(Halden::Exceptions::ExceptionStack::contains(
        Halden::Exceptions::BadValue("unknown()", "tests/Core/XML", __LINE__)));
    // The stack outlives the test, so it is emptied to keep these records out of later ones.
    Halden::Exceptions::ExceptionStack::clear();
}

}  // namespace
