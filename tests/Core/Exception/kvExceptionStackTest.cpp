/*
 * Exercises the exception stack, its text report and the error log written from it. Entries are
 * pushed under integer keys: the first push under a key records both the throw site and the
 * catching site, a later one adds a single entry. Reports are compared as text after their time
 * line is replaced by a fixed mark. The stack and the environment are shared by the whole process,
 * so the fixture empties the stack around each test, and changed variables are put back by scoped
 * objects.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvException.h"

using namespace Halden::Exceptions;

namespace {

const char* const kImage = "Core/Image/src/kvImage";
const char* const kThreader = "Core/Thread/src/kvMultiThreader";

// Matches by shape first: 9 stands for a digit, a for a character that is checked later against
// the name tables, and the rest for itself. A month day below ten is padded with a space, hence
// the exception for index 8.
bool isAsctime(const std::string& line) {
    // "Sat Dec 26 10:39:50 2026": day, month, day of month in two characters,
    // the time, the year.
    static const std::string days = "SunMonTueWedThuFriSat";
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (line.size() != 24) return false;
    const std::string shape = "aaa aaa 99 99:99:99 9999";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        if (shape[i] == '9' &&
            !(std::isdigit(static_cast<unsigned char>(c)) || (i == 8 && c == ' ')))
            return false;
        if (shape[i] != '9' && shape[i] != 'a' && shape[i] != c) return false;
    }
    // A name has to start at a multiple of 3 in its table; "unM" is found at 1 and refused. The
    // test against npos is needed as well, because npos itself is divisible by 3 and would pass
    // the first one.
    return days.find(line.substr(0, 3)) % 3 == 0 && days.find(line.substr(0, 3)) != days.npos &&
           months.find(line.substr(4, 3)) % 3 == 0 && months.find(line.substr(4, 3)) != months.npos;
}

// The report's time lines become "<time>".
std::string withoutTime(const std::string& text) {
    std::string result;
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline. It is then taken up to the end of the text and none is
        // added, and start moves past the end, which stops the loop.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        result += isAsctime(line) ? "<time>" : line;
        if (end < text.size()) result += '\n';
        start = end + 1;
    }
    return result;
}

// Two reports made at different seconds compare equal, since the time line is masked.
std::string reportOf(const std::string& context) {
    std::ostringstream out;
    ExceptionStack::report(out, context);
    return withoutTime(out.str());
}

// Formats one record directly, without touching the stack, so the entry carries no number in
// front.
std::string entryOf(const ExceptionRecord& record) {
    std::ostringstream out;
    ExceptionStack::formatEntry(out, record);
    return out.str();
}

// Sets a variable for the life of the object, or removes it when value is null, and puts the old
// state back at the end. Objects for the same name have to be destroyed in reverse order of
// creation, as nested scopes do, or the wrong value is restored.
class Environment {
public:
    Environment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            // Copied before the variable is changed, because setenv and unsetenv can invalidate
            // the text that getenv pointed to.
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Environment() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    // Tells a variable that was set to an empty text from one that was not set at all; m_old is
    // empty in both cases.
    bool m_had = false;
    std::string m_old;
};

// Gives each test an empty stack and registered message templates. Clearing in TearDown too keeps
// entries from reaching tests that do not use this fixture.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerErrorTemplates();
        ExceptionStack::clear();
    }
    void TearDown() override { ExceptionStack::clear(); }
    // Built before SetUp runs and destroyed after TearDown, so a value from the user's environment
    // cannot alter the last line of the reports, which kTail expects to be the default.
    Environment m_address{"HALDEN_SUPPORT_ADDRESS", nullptr};
};

const std::string kHead = "----------------------------\nHALDEN INTERNAL ERROR REPORT \n";
const std::string kTail = "\nEmail to support@halden.invalid\n";

TEST_F(StackTest, EmptyReport) {
    EXPECT_EQ(reportOf(""), kHead + "<time>\n" + "\n" + kTail);
    EXPECT_EQ(reportOf("In plug-in Vantage."),
              kHead + "In plug-in Vantage.\n" + "<time>\n" + "\n" + kTail);
}

// Two pushes give three entries, newest first: number 1 is the throw site, 2 the inner handler, 3
// the outer one. The function name "unknown()" is left out of the text.
TEST_F(StackTest, ReportNumbersEntriesDownwards) {
    try {
        try {
            throw OutOfMemory("unknown()", kImage, 218, std::int32_t(4096), "Image allocation");
        } catch (ExceptionI& e) {
            ExceptionStack::push(e, 0, "unknown()", kThreader, 12345);
            throw;
        }
    } catch (ExceptionI& e) {
        EXPECT_STREQ(e.record().className, "OutOfMemory");
        // Of a path with backslashes only the last part is printed, with its backslash; the paths
        // with forward slashes are printed whole.
        ExceptionStack::push(e, 0, "unknown()", "C:\\src\\kvAEHaldenFunctions", 0);
    }
    const std::string message =
        "   'Image allocation' failed to allocate 4096 bytes (OutOfMemory)\n";
    EXPECT_EQ(reportOf("ctx"),
              kHead + "ctx\n<time>\n\n" + "3.  [ Err 0005]\n   \\kvAEHaldenFunctions" +
                  message.substr(3) +  // line 0: the message follows the file
                  "2.  [ Err 0005]\n   Core/Thread/src/kvMultiThreader(12345)\n" + message +
                  "1.  [ Err 0005]\n   Core/Image/src/kvImage(0218)\n" + message + "\n" + kTail);
}

TEST_F(StackTest, EntryCutsLongNames) {
    // Each limit is tried at its last fitting length and one above. A function name of 81 becomes
    // "..." and its last 77 characters, again 80; a file name of 75 becomes "..." and its last 71,
    // again 74.
    const std::string f80(80, 'f'), f81 = "g" + std::string(80, 'f');
    const std::string p74(74, 'p'), p75 = "q" + std::string(74, 'p');
    const struct {
        const char* function;
        const char* file;
        int line;
        // Null where the text is built at run time; it then stands in expected at the same index.
        const char* second;  // the entry's second line, up to the message
    } cases[] = {
        {"unknown()", "kvFile", 7, "   kvFile(0007)\n   "},
        {nullptr, nullptr, 7, "   "},
        {"unknown()", "kvFile", 0, "   kvFile"},
        {f80.c_str(), "kvFile", 7, nullptr},
        {f81.c_str(), "kvFile", 7, nullptr},
        {"unknown()", p74.c_str(), 7, nullptr},
        {"unknown()", p75.c_str(), 7, nullptr},
        {"unknown()", "kvFile", -3, "   kvFile(-003)\n   "},
    };
    // Has no element for the eighth case, which is fine only because that case gives its own text.
    // A new case with a null second needs an entry here at its index.
    const std::string expected[] = {
        "",
        "",
        "",
        "   " + f80 + "() kvFile(0007)\n   ",
        "   ..." + std::string(77, 'f') + "() kvFile(0007)\n   ",
        "   " + p74 + "(0007)\n   ",
        "   ..." + std::string(71, 'p') + "(0007)\n   ",
    };
    int i = 0;
    for (const auto& c : cases) {
        ExceptionRecord record;
        // The record has no values, so the message for code 4 is the bare "Failed".
        record.templateSet = errorTemplatesFor(4);
        record.function = c.function;
        record.file = c.file;
        record.line = c.line;
        record.className = "FileOpen";
        const std::string second = c.second ? c.second : expected[i];
        EXPECT_EQ(entryOf(record), " [ Err 0004]\n" + second + "Failed (FileOpen)\n") << i;
        ++i;
    }
}

TEST_F(StackTest, EntryOfUnregisteredCode) {
    ExceptionRecord record;
    // No template is registered under 10000, so the message is a quoted stand-by text with the
    // number, and the value stored below does not appear in it.
    record.templateSet = TemplateSet(10000);
    record.values.emplace(0, ExceptionValue(std::int32_t(1)));
    record.className = "Custom";
    EXPECT_EQ(entryOf(record), " [ Err 10000]\n   \"Unregistered Error (10000)\" (Custom)\n");
}

TEST_F(StackTest, KeysReportWithThreadHeaders) {
    NullPointer a("unknown()", kImage, 1, "camera1");
    BadValue b("unknown()", kImage, 2, "x");
    // Key 3 is pushed before key 0, yet the report lists key 0 first: the order follows the keys,
    // not the time of the push.
    ExceptionStack::push(b, 3, "unknown()", kThreader, 30);
    ExceptionStack::push(a, 0, "unknown()", kThreader, 10);
    const std::string aEntries =
        "2.  [ Err 0009]\n   Core/Thread/src/kvMultiThreader(0010)\n   'camera1' is null "
        "(NullPointer)\n"
        "1.  [ Err 0009]\n   Core/Image/src/kvImage(0001)\n   'camera1' is null (NullPointer)\n";
    const std::string bEntries =
        "2.  [ Err 0017]\n   Core/Thread/src/kvMultiThreader(0030)\n   'x' is a bad value. "
        "(BadValue)\n"
        "1.  [ Err 0017]\n   Core/Image/src/kvImage(0002)\n   'x' is a bad value. (BadValue)\n";
    const std::string dashes(40, '-');
    const std::string all = kHead + "<time>\n\n" + "Thread 0\n" + dashes + "\n" + aEntries + "\n" +
                            "Thread 3\n" + dashes + "\n" + bEntries + "\n" + kTail;
    EXPECT_EQ(reportOf(""), all);

    std::ostringstream marks, key;
    // Passing true gives the same text as the form without it. Passing the number 3 gives that
    // key's entries alone, without a thread heading.
    ExceptionStack::report(marks, true, "");
    ExceptionStack::report(key, 3, "");
    EXPECT_EQ(withoutTime(marks.str()), all);
    EXPECT_EQ(withoutTime(key.str()), kHead + "<time>\n\n" + bEntries + "\n" + kTail);

    // Both calls have to answer a reference to the same record.
    EXPECT_EQ(&ExceptionStack::top(), &ExceptionStack::top());
    EXPECT_EQ(ExceptionStack::top().line, 10);  // newest entry of the lowest key
    EXPECT_STREQ(ExceptionStack::top().className, "NullPointer");
}

TEST_F(StackTest, TopOfAnEmptyStackIsADefaultRecord) {
    const ExceptionRecord& top = ExceptionStack::top();
    EXPECT_EQ(top.code(), 1);
    EXPECT_TRUE(top.values.empty());
    EXPECT_EQ(top.function, nullptr);
    EXPECT_EQ(top.file, nullptr);
    EXPECT_EQ(top.className, nullptr);
}

// Only the oldest exception under a key decides the answer. The texts and the place need not
// match: a default OutOfMemory is found although the recorded one has a message, a file and a
// line.
TEST_F(StackTest, ContainsAsksTheFirstException) {
    EXPECT_FALSE(ExceptionStack::contains(OutOfMemory()));
    OutOfMemory memory("unknown()", kThreader, 1, "caught std::bad_alloc");
    Thread::ThreadFailed failed("unknown()", kThreader, 2, "thread failed");
    ExceptionStack::push(memory, 0, "unknown()", kThreader, 3);
    ExceptionStack::push(failed, 0, "unknown()", kThreader, 4);
    EXPECT_TRUE(ExceptionStack::contains(OutOfMemory()));
    // Passed as the base type, the exception must still be recognised by what it really is.
    EXPECT_TRUE(ExceptionStack::contains(static_cast<const Exception&>(memory)));
    EXPECT_FALSE(ExceptionStack::contains(AfterEffects::InterruptedCritical()));
    EXPECT_FALSE(ExceptionStack::contains(failed));  // not the first under its key
    ExceptionStack::clear();
    EXPECT_FALSE(ExceptionStack::contains(OutOfMemory()));
    // With the stack cleared, the same exception is now the first under key 0 and is found.
    ExceptionStack::push(failed, 0, "unknown()", kThreader, 4);
    EXPECT_TRUE(ExceptionStack::contains(failed));
}

// Both texts are overwritten after the push, then destroyed together with the exception. The
// report can show the old words only if the entry holds copies; the first text is long so that it
// lives in heap memory.
TEST_F(StackTest, EntriesOwnTheirTexts) {
    {
        std::string name = "a parameter name long enough to live on the heap";
        std::string c = "a C text that goes away with its buffer";
        Param::ParamUndefined e("unknown()", kImage, 5, name, c.c_str());
        ExceptionStack::push(e, 0, "unknown()", kThreader, 6);
        name.assign(200, 'x');
        c.assign(200, 'y');
    }
    const std::string report = reportOf("");
    EXPECT_NE(report.find("'a parameter name long enough to live on the heap' is undefined for "
                          "'a C text that goes away with its buffer' (ParamUndefined)"),
              std::string::npos)
        << report;
}

// Eight threads push 50 times each under one key, which makes 400 entries plus the one throw site
// that the first push adds: 401. Each thread also makes five reports on the way, at i = 0, 10, 20,
// 30 and 40, so reading overlaps with writing.
TEST_F(StackTest, ConcurrentRecordingLosesNothing) {
    const int threads = 8, pushes = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < pushes; ++i) {
                NullPointer e("unknown()", kImage, t * 1000 + i, "p");
                ExceptionStack::push(e, 0, "unknown()", kThreader, 1);
                if (i % 10 == 0) {
                    std::ostringstream sink;
                    ExceptionStack::report(sink, "");
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    const std::string report = reportOf("");
    EXPECT_EQ(report.find("402. "), std::string::npos);
    EXPECT_NE(report.find("401.  [ Err 0009]"), std::string::npos);
    // The leading newline is needed, since "1. " alone also matches inside 401.
    EXPECT_NE(report.find("\n1.  [ Err 0009]"), std::string::npos);
}

// Groups digits in threes with a comma, so a number printed through this locale would read 1,000
// instead of 1000.
struct GroupedNumbers : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(StackTest, ReportNumbersIgnoreTheGlobalLocale) {
    for (int i = 0; i < 1000; ++i) {
        NullPointer e("unknown()", kImage, 1, std::int32_t(1000 + i));
        ExceptionStack::push(e, 1000, "unknown()", kThreader, 1);
    }
    NullPointer other("unknown()", kImage, 1234, "p");
    ExceptionStack::push(other, 0, "unknown()", kThreader, 1);
    // The locale owns the facet and deletes it. The stream inside reportOf is created while this
    // locale is global and so takes it over, which means that the report itself has to keep the
    // commas out.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new GroupedNumbers));
    const std::string report = reportOf("");
    // Put back before the checks, so that later output and tests do not run with grouped digits.
    std::locale::global(previous);
    EXPECT_NE(report.find("Thread 1000\n"), std::string::npos);
    EXPECT_NE(report.find("\n1001.  [ Err 0009]\n"), std::string::npos);
    EXPECT_NE(report.find("   1999 is null (NullPointer)\n"), std::string::npos);
    EXPECT_NE(report.find("(1234)\n"), std::string::npos);
}

TEST_F(StackTest, SupportAddressIsASettingWithAnOverride) {
    EXPECT_EQ(supportAddress(), "support@halden.invalid");
    Environment address("HALDEN_SUPPORT_ADDRESS", "help@studio.example");
    EXPECT_EQ(supportAddress(), "help@studio.example");
    const std::string report = reportOf("");
    // The last 30 characters are the whole closing line: two newlines, nine for "Email to " and
    // nineteen for the address.
    EXPECT_EQ(report.substr(report.size() - 30), "\nEmail to help@studio.example\n");
}

TEST_F(StackTest, ErrorLogPath) {
    {
        Environment dir("HALDEN_ERROR_DIR", nullptr);
        // The default folder already ends in a slash and the path adds its own, so two stand in a
        // row; the file system reads them as one.
        EXPECT_EQ(errorLogPath("AfterEffects", "Vantage"),
                  defaultErrorLogFolder() + "/AfterEffects/Vantage.log");
    }
    {
        Environment dir("HALDEN_ERROR_DIR", "");
        // An empty variable counts as set here and puts the path at the root, unlike the XDG
        // variable, which is passed over when empty.
        EXPECT_EQ(errorLogPath("AfterEffects", "Vantage"), "/AfterEffects/Vantage.log");
    }
}

// Off macOS the default is a folder the user can make, by XDG's rule; a
// relative or empty variable is passed over, as XDG asks.
TEST_F(StackTest, DefaultErrorLogFolderIsTheUsersOwn) {
#ifdef __APPLE__
    EXPECT_EQ(defaultErrorLogFolder(), "/Library/Application Support/Halden/log/");
#else
    struct Case {
        const char* state;
        const char* home;
        const char* folder;
    };
    // An absolute state folder wins over the home folder. "state" is relative and falls back to
    // /h, and with a relative or missing home as well the system folder is left. Both variables
    // are restored after each case.
    for (const Case& c :
         {Case{"/s", "/h", "/s/Halden/log/"}, Case{nullptr, "/h", "/h/.local/state/Halden/log/"},
          Case{"", "/h", "/h/.local/state/Halden/log/"},
          Case{"state", "/h", "/h/.local/state/Halden/log/"},
          Case{nullptr, nullptr, "/var/log/Halden/"}, Case{nullptr, "home", "/var/log/Halden/"}}) {
        Environment state("XDG_STATE_HOME", c.state);
        Environment home("HOME", c.home);
        EXPECT_EQ(defaultErrorLogFolder(), c.folder)
            << (c.state ? c.state : "-") << " " << (c.home ? c.home : "-");
    }
#endif
}

// Adds a fresh temporary folder per test. Its SetUp and TearDown replace those of StackTest, so
// they have to call them, or the stack would keep entries from one test to the next.
class ErrorLogTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char pattern[] = "/tmp/halden-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        StackTest::TearDown();
        std::system(("rm -rf '" + m_root + "'").c_str());
    }
    // A file that cannot be opened reads as an empty text, so a missing log shows up as a failed
    // comparison.
    static std::string contents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string m_root;
};

TEST_F(ErrorLogTest, MakesTheFoldersAndAppends) {
    const std::string folder = m_root + "/logs";
    Environment dir("HALDEN_ERROR_DIR", folder.c_str());
    NullPointer e("unknown()", kImage, 1, "camera1");
    ExceptionStack::push(e, 0, "unknown()", kThreader, 2);

    // With a mask of 0 the folders show exactly the mode that was asked for; a usual mask of 022
    // would turn 0770 into 0750. The mask belongs to the process, so it is restored right after
    // the call.
    const mode_t previous = umask(0);
    const int first = writeErrorLog("AfterEffects", "Vantage", "In plug-in Vantage.");
    umask(previous);
    EXPECT_EQ(first, 0);
    for (const std::string& made : {folder, folder + "/AfterEffects"}) {
        struct stat info;
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0770u) << made;
    }
    EXPECT_EQ(writeErrorLog("AfterEffects", "Vantage", ""), 0);

    const std::string log = withoutTime(contents(folder + "/AfterEffects/Vantage.log"));
    // Each call appends one report and an empty line. Writing a log successfully neither clears
    // the stack nor adds to it, so reports made afterwards still equal the logged ones.
    EXPECT_EQ(log, reportOf("In plug-in Vantage.") + "\n" + reportOf("") + "\n");
}

TEST_F(ErrorLogTest, FolderFailureRecordsDirectoryMake) {
    // The walk finds a file where a folder should be: making it fails.
    const std::string blocker = m_root + "/plain-file";
    std::ofstream(blocker) << "not a folder";
    Environment dir("HALDEN_ERROR_DIR", blocker.c_str());
    const std::string path = blocker + "/AfterEffects/Vantage.log";

    EXPECT_EQ(writeErrorLog("AfterEffects", "Vantage", ""), 4);
    // The message names the log file's path, not the folder that could not be made. FileOpen and
    // DirectoryMake share code 4, so the name in brackets tells them apart.
    const std::string entry =
        "   Failed to 'open' '" + path + "' - 'File exists' (DirectoryMake)\n";
    const std::string report = reportOf("");
    // The search stops at the opening bracket, so the entry's line number in the source may change
    // freely.
    EXPECT_NE(report.find("2.  [ Err 0004]\n   Core/Exception/src/kvExceptionStack("),
              std::string::npos)
        << report;
    EXPECT_NE(report.find(entry), std::string::npos) << report;
    EXPECT_EQ(report.find("3. "), std::string::npos);

    // With entries already under key 0 a failure adds one entry.
    EXPECT_EQ(writeErrorLog("AfterEffects", "Vantage", ""), 4);
    EXPECT_NE(reportOf("").find("3.  [ Err 0004]"), std::string::npos);
    EXPECT_EQ(reportOf("").find("4. "), std::string::npos);
}

TEST_F(ErrorLogTest, FileFailureRecordsFileOpen) {
    Environment dir("HALDEN_ERROR_DIR", m_root.c_str());
    const std::string path = m_root + "/AfterEffects/Vantage.log";
    ASSERT_EQ(mkdir((m_root + "/AfterEffects").c_str(), 0700), 0);
    // The parent folder exists, so making folders succeeds and the failure comes from opening the
    // log.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder where the file should be

    EXPECT_EQ(writeErrorLog("AfterEffects", "Vantage", ""), 4);
    const std::string report = reportOf("");
    EXPECT_NE(report.find("   Failed to 'open' '" + path + "' - 'Is a directory' (FileOpen)\n"),
              std::string::npos)
        << report;
    EXPECT_TRUE(ExceptionStack::contains(File::FileOpen("unknown()", "", 0)));
}

// Opening /dev/full works and writing to it fails for lack of space. Buffered output can hide this
// until it is flushed, so checking only the opening would answer 0. The record is a FileOpen too,
// with 'write' as the operation.
TEST_F(ErrorLogTest, WriteFailureIsNotReportedAsSuccess) {
    Environment dir("HALDEN_ERROR_DIR", m_root.c_str());
    const std::string path = m_root + "/AfterEffects/Vantage.log";
    ASSERT_EQ(mkdir((m_root + "/AfterEffects").c_str(), 0700), 0);
    // The link itself can be made even where the device does not exist, so access to the device is
    // checked separately.
    if (symlink("/dev/full", path.c_str()) != 0 || access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full";
    }
    EXPECT_EQ(writeErrorLog("AfterEffects", "Vantage", ""), 4);
    EXPECT_NE(reportOf("").find("   Failed to 'write' '" + path + "' - '" + std::strerror(ENOSPC) +
                                "' (FileOpen)\n"),
              std::string::npos);
}

}  // namespace
