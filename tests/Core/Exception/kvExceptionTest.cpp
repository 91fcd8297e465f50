/*
 * Checks the exception classes: their codes and names, the handlers that catch them, the record a
 * throw site fills and what a clone carries over. A constructor stores the function, file, line,
 * templates and values in an ExceptionRecord, and messageText makes a text of that record when
 * asked. Most checks go through the ExceptionI base, as a handler would see the object. The
 * fixture registers the templates first, because an exception made before that carries an empty
 * template set.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kvException.h"

using namespace Halden::Exceptions;
namespace Errors = Halden::Errors;

namespace {

// One shared pointer, so that a test can compare the stored file by address. It has no backslash
// and is therefore stored uncut.
const char* const kFile = "Core/Math/src/kvCamera";

class ExceptionFamily : public ::testing::Test {
protected:
    void SetUp() override { registerErrorTemplates(); }
};

// eGeneral marks the classes that derive from Exception. Those marked eOther are not caught by a
// handler for Exception, only by one for ExceptionI or their own bases.
enum Group { eGeneral, eOther };

// One row of the catalogue. make returns a new object that the caller must delete, and className
// is the name as written in the row, which may still have its namespace or outer class in front.
struct Leaf {
    std::function<ExceptionI*()> make;
    int code;
    const char* className;
    const char* parentName;
    Group group;
};

// The lambda captures nothing and passes only the throw site, so the object has no values. #Class
// keeps any qualifier: Param::ParamWrongType gives "Param::ParamWrongType", which shortName cuts
// before the comparison.
#define LEAF(Class, code, parent, group)                                             \
    {                                                                                \
        [] { return new Class("unknown()", kFile, 7); }, code, #Class, parent, group \
    }
// User:: is added outside #Class, so the name in the row is already short. The parent name of this
// group is the fully qualified one, unlike the short parent names of the other rows.
#define USER_LEAF(Class, code)                                               \
    {                                                                        \
        [] { return new User::Class("unknown()", kFile, 7); }, code, #Class, \
            "Halden::Exceptions::User::UserException", eOther                \
    }

// Returns a pointer into its argument, not a copy. "XML::Parse" gives "Parse", and a name without
// a colon comes back whole.
const char* shortName(const char* qualified) {
    const char* colon = std::strrchr(qualified, ':');
    return colon ? colon + 1 : qualified;
}

TEST_F(ExceptionFamily, EveryLeafAnswersItsCodeAndNames) {
    const std::vector<Leaf> leaves = {
        LEAF(OutOfRange, 2, "Exception", eGeneral),
        LEAF(WrongType, 3, "Exception", eGeneral),
        LEAF(FunctionUnimplemented, 4, "Exception", eGeneral),
        LEAF(IllegalFunction, 4, "Exception", eGeneral),
        LEAF(IncorrectUsage, 4, "Exception", eGeneral),
        LEAF(OutOfMemory, 5, "Exception", eGeneral),
        LEAF(ObjectUndefined, 8, "Exception", eGeneral),
        LEAF(NullPointer, 9, "Exception", eGeneral),
        LEAF(DuplicateObject, 11, "Exception", eGeneral),
        LEAF(Unknown, 16, "Exception", eGeneral),
        LEAF(BadValue, 17, "Exception", eGeneral),
        LEAF(Locked, 21, "Exception", eGeneral),
        LEAF(AssertionFailed, 22, "Exception", eGeneral),
        USER_LEAF(UnknownSolveError, 1),
        USER_LEAF(SolveFailed, 4),
        USER_LEAF(TripletInitFailed, 4),
        USER_LEAF(CalculateCameraFailed, 4),
        USER_LEAF(OptimiseCameraFailed, 4),
        USER_LEAF(LensModelFailed, 4),
        USER_LEAF(GetCameraFailed, 4),
        USER_LEAF(ZoomUnsupported, 14),
        LEAF(Wrapper::HostNotAttached, 4, "WrapperException", eOther),
        LEAF(Wrapper::FetchOutputImageFailed, 4, "WrapperException", eOther),
        LEAF(Wrapper::FetchNonOptionalImageFailed, 4, "WrapperException", eOther),
        LEAF(Wrapper::HostInadequate, 14, "WrapperException", eOther),
        LEAF(AfterEffects::InterruptedCritical, 4, "AfterEffectsException", eOther),
        LEAF(AfterEffects::ClipCheckoutFailed, 4, "AfterEffectsException", eOther),
        LEAF(AfterEffects::ParamCheckoutFailed, 4, "AfterEffectsException", eOther),
        LEAF(AfterEffects::InvalidParamDiskId, 4, "AfterEffectsException", eOther),
        LEAF(AfterEffects::TemporalUnsupported, 14, "AfterEffectsException", eOther),
        LEAF(Param::ParamUndefined, 8, "ParamException", eOther),
        LEAF(Param::ParamWrongType, 3, "ParamException", eOther),
        LEAF(XML::Parse, 4, "XMLException", eOther),
        LEAF(File::FileOpen, 4, "FileException", eOther),
        LEAF(File::DirectoryMake, 4, "FileException", eOther),
        LEAF(Thread::ThreadFailed, 4, "ThreadException", eOther),
        LEAF(ExException::TooManyTemplateVars, 10, "ExException", eOther),
        LEAF(ExException::DuplicateTemplateFormat, 11, "ExException", eOther),
        LEAF(ExException::DuplicateTemplate, 11, "ExException", eOther),
        LEAF(ExException::UnregisteredErrorEnum, 12, "ExException", eOther),
        LEAF(ExException::ErrorEnumNeedsDefault, 13, "ExException", eOther),
    };
    EXPECT_EQ(leaves.size(), 41u);  // every leaf of the catalogue that can be built
    for (const Leaf& leaf : leaves) {
        // The object is deleted through its base, which requires a virtual destructor in
        // ExceptionI.
        std::unique_ptr<ExceptionI> e(leaf.make());
        SCOPED_TRACE(leaf.className);
        EXPECT_STREQ(e->className(), shortName(leaf.className));
        EXPECT_STREQ(e->parentName(), leaf.parentName);
        EXPECT_EQ(e->errorCode(), leaf.code);
        EXPECT_EQ(e->record().code(), leaf.code);  // the base got the class's code
        EXPECT_EQ(e->record().templateSet.templates, errorTemplatesFor(leaf.code).templates);
        // The cast succeeds just for classes derived from Exception, so a class moved to another
        // base fails here even if its names and code stay the same.
        EXPECT_EQ(dynamic_cast<Exception*>(e.get()) != nullptr, leaf.group == eGeneral);
        std::unique_ptr<ExceptionI> copy(e->clone());
        // Must be taken while e still holds the object, since typeid looks at the live object. The
        // type_info itself lasts until the program ends, so the reference stays valid after the
        // reset.
        const std::type_info& type = typeid(*e);
        e.reset();  // the copy outlives its source
        EXPECT_EQ(typeid(*copy), type);
        EXPECT_TRUE(copy->record().values.empty());
        // Without values the text for count 0 is an exact match and comes back as it stands,
        // without the quotes that mark a fallback.
        EXPECT_EQ(messageText(copy->record()), errorTemplatesFor(leaf.code).templateFor(0));
    }
}

TEST_F(ExceptionFamily, ExceptionHandlerSeesOnlyTheGeneralGroup) {
    // Handlers are tried in order. Exception is itself an ExceptionI, so with the two handlers
    // swapped the general group would never reach its own.
    auto caughtAsException = [](const std::function<void()>& raise) {
        try {
            raise();
        } catch (Exception&) {
            return true;
        } catch (ExceptionI&) {
            return false;
        }
        return false;
    };
    EXPECT_TRUE(caughtAsException([] { throw OutOfMemory("unknown()", kFile, 1); }));
    EXPECT_FALSE(
        caughtAsException([] { throw Param::ParamUndefined("unknown()", kFile, 1, "a"); }));
    EXPECT_FALSE(caughtAsException([] { throw User::SolveFailed("unknown()", kFile, 1, "text"); }));
    EXPECT_FALSE(caughtAsException([] { throw XML::Parse("unknown()", kFile, 1); }));
}

TEST_F(ExceptionFamily, ThrowSiteStoresItsDataAndNoText) {
    OutOfMemory e("unknown()", kFile, 66);
    ExceptionRecord& record = e.record();
    EXPECT_EQ(record.code(), 5);
    EXPECT_EQ(record.templateSet.templates, errorTemplatesFor(5).templates);
    EXPECT_TRUE(record.values.empty());
    EXPECT_STREQ(record.function, "unknown()");
    EXPECT_EQ(record.file, kFile);  // the literal itself, not a copy or __FILE__
    EXPECT_EQ(record.line, 66);
    EXPECT_STREQ(record.className, "OutOfMemory");
    EXPECT_STREQ(record.parentName, "Exception");
    // record() gives a reference to the one record inside the exception, so what a handler changes
    // through it stays with the object.
    EXPECT_EQ(&e.record(), &record);
    // A new object starts with a count of 1, and the calls of record() above have not raised it.
    EXPECT_EQ(e.refCount(), 1u);
}

// Arguments after the line number become values at the keys 0, 1, 2 in the order given, and @1
// reads key 0. Two values with code 8 select "@1 is undefined for @2". Text values are written in
// single quotes, so the leading blank of " inserting into group" ends up inside them.
TEST_F(ExceptionFamily, ValueFormsFillKeysInOrder) {
    Param::ParamUndefined none("unknown()", kFile, 1);
    Param::ParamUndefined one("unknown()", kFile, 1, std::string("gain"));
    Param::ParamUndefined two("unknown()", kFile, 75, std::string("anchor"),
                              " inserting into group");
    Param::ParamWrongType wrong("unknown()", kFile, 418);
    BadValue three("unknown()", kFile, 65, std::string("x"),
                   " is not an option to the choice parameter ", std::string("mode"));
    EXPECT_TRUE(none.record().values.empty());
    EXPECT_EQ(messageText(one.record()), "'gain' is undefined");
    EXPECT_EQ(messageText(two.record()), "'anchor' is undefined for ' inserting into group'");
    EXPECT_EQ(messageText(wrong.record()), "Wrong type supplied/requested");

    const auto& values = three.record().values;
    ASSERT_EQ(values.size(), 3u);
    int key = 0;
    // The map iterates in key order, so this proves that the keys run from 0 without a gap.
    for (const auto& entry : values) EXPECT_EQ(entry.first, key++);
    EXPECT_EQ(values.at(0).text(), "x");
    // Both kinds of text print alike, but the type still tells a C string from a std::string.
    EXPECT_EQ(values.at(1).type(), Halden::Type::eString);
    EXPECT_EQ(values.at(2).type(), Halden::Type::eStdString);
}

// The cut keeps the backslash itself: "mixed/path\kvX" is stored as "\kvX". Forward slashes never
// cause a cut, and a path that ends in a backslash shrinks to that one character.
TEST_F(ExceptionFamily, SourceFileIsCutAtTheLastBackslashOnly) {
    const struct {
        const char* file;
        const char* stored;
    } cases[] = {
        {"Core/Math/src/kvCamera", "Core/Math/src/kvCamera"},
        {"C:\\build\\src\\kvImage.cpp", "\\kvImage.cpp"},
        {"mixed/path\\kvX", "\\kvX"},
        {"trailing\\", "\\"},
    };
    for (const auto& c : cases) {
        NullPointer e("unknown()", c.file, 3, "camera1");
        EXPECT_STREQ(e.record().file, c.stored) << c.file;
    }
}

TEST_F(ExceptionFamily, ConstructionBuildsNoMessage) {
    // Values that match no template of the code are kept as given; the
    // fallback is chosen only when the message is asked for.
    NullPointer e("unknown()", kFile, 3, "a", "b", "c");
    EXPECT_EQ(e.record().values.size(), 3u);
    // Code 9 has texts for no value and for one, so three values match none. The double quotes
    // mark the default text used as a fallback.
    EXPECT_EQ(messageText(e.record()), "\"Null pointer\"");
}

TEST_F(ExceptionFamily, CloneCarriesEverythingAndOutlivesItsSource) {
    auto* source = new Thread::ThreadFailed("unknown()", "Core\\Thread\\kvMultiThreader", 12,
                                            "thread", std::string("failed badly"));
    // Raises the count from 1 to 2, so that the clone's count shows whether it was copied or
    // started afresh.
    source->addRef();  // a copy takes the count of its source
    source->record();
    std::unique_ptr<ExceptionI> clone(source->clone());
    // Built while the source is alive, to be compared with the clone's message after the source is
    // gone.
    const std::string message = messageText(source->record());
    EXPECT_EQ(message, "Failed to 'thread' 'failed badly'");

    // clone() is called through the base pointer and must still copy the whole derived object. A
    // copy of the base part alone could no longer be caught as ThreadFailed.
    EXPECT_EQ(typeid(*clone), typeid(Thread::ThreadFailed));
    EXPECT_EQ(clone->refCount(), 2u);
    delete source;  // the clone owns its values and templates
    const ExceptionRecord& r = clone->record();
    EXPECT_EQ(r.code(), 4);
    EXPECT_EQ(r.templateSet.templates, errorTemplatesFor(4).templates);
    EXPECT_STREQ(r.function, "unknown()");
    EXPECT_STREQ(r.file, "\\kvMultiThreader");
    EXPECT_EQ(r.line, 12);
    EXPECT_STREQ(r.className, "ThreadFailed");
    EXPECT_STREQ(r.parentName, "ThreadException");
    EXPECT_EQ(messageText(r), message);

    // And the other way round: the source survives its clone.
    OutOfMemory original("unknown()", kFile, 5, std::int32_t(64), "Image allocation");
    delete original.clone();
    EXPECT_EQ(messageText(original.record()), "'Image allocation' failed to allocate 64 bytes");
}

TEST_F(ExceptionFamily, UserExceptionsKeepValuesAndMessage) {
    // The 12.5 goes into the record as a value and into userValues, while the last text becomes
    // the user message and is no template value. The record thus has one value, and "@1 failed"
    // gives "12.5 failed".
    User::OptimiseCameraFailed source("unknown()", "kvStructureAndMotion", 900, 12.5,
                                      "Failed to optimize projection matrix at frame: 12.5");
    std::unique_ptr<ExceptionI> copy(source.clone());
    // The cast also proves that the clone kept its concrete type.
    auto* user = dynamic_cast<User::OptimiseCameraFailed*>(copy.get());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->errorCode(), 4);
    EXPECT_EQ(messageText(user->record()), messageText(source.record()));
    EXPECT_EQ(messageText(user->record()), "12.5 failed");
    ASSERT_EQ(user->userValues().size(), 1u);
    EXPECT_EQ(user->userValues()[0].doubleValue(), 12.5);
    EXPECT_EQ(user->userMessage(), "Failed to optimize projection matrix at frame: 12.5");

    // A text on its own is the user message here, so the record stays empty and the default
    // "Failed" is used. With Param::ParamUndefined the same form of call would make the text a
    // value.
    User::SolveFailed noValue("unknown()", "kvStructureAndMotion", 10, "Auto-calibration failed");
    EXPECT_TRUE(noValue.userValues().empty());
    EXPECT_TRUE(noValue.record().values.empty());
    EXPECT_EQ(noValue.userMessage(), "Auto-calibration failed");
    EXPECT_EQ(messageText(noValue.record()), "Failed");

    User::UnknownSolveError unknown("unknown()", "kvVantageEffect", 3);
    EXPECT_EQ(unknown.errorCode(), 1);
    EXPECT_TRUE(unknown.record().values.empty());
    EXPECT_TRUE(unknown.userMessage().empty());
    EXPECT_EQ(messageText(unknown.record()), "Unknown error");

    User::ZoomUnsupported zoom("unknown()", "kvVantageEffect", 4);
    User::ZoomUnsupported byValue = zoom;  // the tracking loop catches it by copy
    EXPECT_EQ(byValue.errorCode(), 14);
    EXPECT_TRUE(byValue.userMessage().empty());
}

// An object built without a throw site answers errorCode() from its class, while its record holds
// code 1 and no templates. For OutOfMemory the two are 5 and 1, so they must not be taken for
// equal. Code that reads such a record has to expect a null function and file.
TEST_F(ExceptionFamily, NameOnlyObjectsHaveAnEmptyRecord) {
    OutOfMemory memory;
    AfterEffects::InterruptedCritical interrupted;
    for (ExceptionI* e : std::vector<ExceptionI*>{&memory, &interrupted}) {
        const ExceptionRecord& r = e->record();
        EXPECT_EQ(r.code(), 1);
        EXPECT_TRUE(r.templateSet.templates.empty());
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(r.function, nullptr);
        EXPECT_EQ(r.file, nullptr);
        EXPECT_EQ(r.line, 0);
        EXPECT_EQ(e->refCount(), 1u);
    }
    EXPECT_EQ(memory.errorCode(), 5);
    EXPECT_EQ(interrupted.errorCode(), 4);
}

// Errno is abstract; a minimal leaf shows what its constructor records.
class SystemCallFailed : public Errno {
public:
    // No number is passed: the Errno base reads errno itself. The object must be built before
    // another call can overwrite it.
    SystemCallFailed() : Errno("unknown()", "Core/Base/src/kvFile", 9) {}
    // The return type narrows the one of the base, so the clone can be used as a SystemCallFailed
    // without a cast. className is not overridden, which is why the test expects "Errno".
    SystemCallFailed* clone() const override { return new SystemCallFailed(*this); }
};

TEST_F(ExceptionFamily, ErrnoRecordsTheNumberAndItsText) {
    // Set directly before the construction, with no call between that could change it.
    errno = ENOENT;
    SystemCallFailed e;
    EXPECT_EQ(e.errorCode(), 23);
    EXPECT_STREQ(e.className(), "Errno");
    EXPECT_STREQ(e.parentName(), "Exception");
    ASSERT_EQ(e.record().values.size(), 2u);
    EXPECT_EQ(e.record().values.at(0).intValue(), ENOENT);
    EXPECT_EQ(e.record().values.at(1).text(), std::strerror(ENOENT));
    // The template "[@1] '@2'" has quotes of its own and a text value brings another pair, hence
    // two single quotes on each side. The number is written bare.
    EXPECT_EQ(messageText(e.record()),
              "[" + std::to_string(ENOENT) + "] ''" + std::strerror(ENOENT) + "''");
}

}  // namespace
