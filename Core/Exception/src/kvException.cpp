/*
 * Fills the registry of message templates from one table and builds the record that a raised
 * exception carries. A constructor copies the templates registered for its code into the record
 * and then stores the values by position; the class names follow later, through record(). An
 * exception raised before registerErrorTemplates has run therefore keeps its code but has no
 * templates, and its message falls back to the "Unregistered Error (code)" form.
 */
#include "kvException.h"

#include <cerrno>
#include <cstring>

#include "kvString.h"

namespace Halden {
namespace Exceptions {

namespace {

// Records and stack entries keep this pointer, so it must stay a literal. It has no backslash, so
// cutAtLastBackslash leaves it whole.
const char* const kFile = "Core/Exception/src/kvException";

// One row of the table. Slots without a text are null, because aggregate initialization zeroes the
// rest of the array.
struct CodeTemplates {
    Errors::Code code;
    // From the most placeholders down to the default text.
    const char* texts[6];
};

// Registration order: the registry's own codes 10, 11 and 13 first, so that
// a faulty table can still be reported.
const CodeTemplates kTable[] = {
    {Errors::eTooMany,
     {"@1 exceeds maximum allowable '@2'", "@1 exceeds maximum allowable 'items'",
      "Too many items"}},
    {Errors::eDuplicate,
     {"@1 is a duplicate @2 and is not allowed", "Duplicate @1 not allowed",
      "Duplicate not allowed"}},
    {Errors::eNoDefault, {"@1 requires a default.", "A default is needed."}},
    {Errors::eOk, {"OK"}},
    {Errors::eOutOfRange,
     {"@1 == @2 not in range @3 to @4", "@1 not in range @2 to @3", "Range is @1 to @2",
      "@1 out of range", "Out of range"}},
    {Errors::eUnknown, {"Unknown error"}},
    {Errors::eWrongType,
     {"@1 should be @2 or @3", "@1 should be @2", "@1 required", "Wrong type supplied/requested"}},
    {Errors::eFailed, {"Failed to @1 @2 - @3", "Failed to @1 @2", "@1 failed", "Failed"}},
    {Errors::eOutOfMemory,
     {"@2 failed to allocate @1 bytes", "Failed to allocate @1 bytes",
      "Failed to allocate memory"}},
    {Errors::eOverFlow, {"@1 overflowed with result @2.", "@1 overflowed.", "Arithmetic Overflow"}},
    {Errors::eUnderFlow, {"@1 arithmetic Underflow", "Arithmetic Underflow"}},
    {Errors::eUndefined, {"@1 is undefined for @2", "@1 is undefined", "Item was Undefined"}},
    {Errors::eNull, {"@1 is null", "Null pointer"}},
    {Errors::eUnregistered, {"@1 @2 is not registered", "@1 is not registered", "Not registered"}},
    {Errors::eUnsupported,
     {"@1 does/do not support @2", "@1 are/is not supported", "Not supported"}},
    {Errors::eMissing, {"@1 is missing @2", "@1 is missing.", "Missing item."}},
    {Errors::eUnknownThing, {"@1 is an unknown @2.", "@1 is an unknown.", "Missing item."}},
    {Errors::eInterrupted, {"Interrupted."}},
    {Errors::eBadValue, {"@1 has a bad value @2.", "@1 is a bad value.", "Bad value."}},
    {Errors::eGreaterThan, {"@1 is greater than @2.", "@1 is too big.", "Too big."}},
    {Errors::eLessThan, {"@1 is less than @2.", "@1 is too small.", "Too small."}},
    {Errors::eBusy,
     {"@1 is busy doing @2.", "@1 is busy doing something else.", "Busy doing something else."}},
    {Errors::eLocked, {"@1 is locked, cannot @2.", "@1 is locked.", "Locked object."}},
    {Errors::eAssertionFailed, {"Assertion failed: @1", "Assertion failed."}},
    {Errors::eErrno, {"[@1] '@2'", "Runtime error [@1]", "Unspecified runtime error"}},
};

}  // namespace

// Running it again is harmless, since a registry that already holds a code ends the call at once.
// The table is loaded first and checked as a whole afterwards, so the order of the rows cannot
// upset the check.
void registerErrorTemplates() {
    if (errorTemplatesRegistered()) return;

    for (const CodeTemplates& entry : kTable) {
        try {
            TemplateSet set(entry.code);
            for (const char* text : entry.texts) {
                // Skips the null slots at the end of a row. The key is counted from the text
                // itself, so two texts of one row with the same number of placeholders raise
                // DuplicateTemplateFormat. The eOutOfRange row, for example, gives the keys 4, 3,
                // 2, 1 and 0.
                if (text) set.addTemplate(text);
            }
            registerTemplateSet(set);
        } catch (ExceptionI& e) {
            // push writes the class names into the exception's record, hence the non-const catch.
            // The bare throw then passes on the same object with its leaf type intact.
            ExceptionStack::push(e, 0, "unknown()", kFile, __LINE__);
            throw;
        }
    }

    // Relies on the codes running without gaps from eOk (0) to eInterrupted (24). A code added
    // after eInterrupted is checked only if this bound moves with it.
    for (std::int32_t code = Errors::eOk; code <= Errors::eInterrupted; ++code) {
        if (!isErrorRegistered(code)) {
            // The code becomes the single value. If code 7 had no row, "@1 is not registered"
            // would be chosen, with 7 for @1.
            throw ExException::UnregisteredErrorEnum("unknown()", kFile, __LINE__, code);
        }
        // The count 0 text is what messageText uses when no template fits the number of values.
        // Two values given to eNull, which has texts for one and none, end up with "Null pointer".
        if (!errorTemplatesFor(code).templateFor(0)) {
            throw ExException::ErrorEnumNeedsDefault("unknown()", kFile, __LINE__, code);
        }
    }
}

// Returns a pointer into the caller's text, not a copy, and keeps the backslash: a\b\kvFoo gives
// \kvFoo. Forward slashes are not cut. Null is returned early because strrchr must not be given
// it.
const char* cutAtLastBackslash(const char* file) {
    if (!file) return file;
    const char* last = std::strrchr(file, '\\');
    return last ? last : file;
}

// ---- ExceptionI -------------------------------------------------------------

ExceptionI::ExceptionI() = default;

// The other raising forms delegate to this one. The class names stay null here, because a virtual
// call made during construction cannot reach the leaf class.
ExceptionI::ExceptionI(const char* function, const char* file, int line, Errors::Code code) {
    m_record.templateSet = errorTemplatesFor(code);
    m_record.function = function;
    m_record.file = cutAtLastBackslash(file);
    m_record.line = line;
}

ExceptionI::ExceptionI(const char* function, const char* file, int line, Errors::Code code,
                       const ExceptionValue& v1)
    : ExceptionI(function, file, line, code) {
    // Keys count from 0 and placeholders from 1, so key 0 fills @1.
    m_record.values.emplace(0, v1);
}

// The digit, not the place in the sentence, selects the value. OutOfMemory raised with 4096 and a
// text uses "@2 failed to allocate @1 bytes", where @1 takes 4096 and @2 the text.
ExceptionI::ExceptionI(const char* function, const char* file, int line, Errors::Code code,
                       const ExceptionValue& v1, const ExceptionValue& v2)
    : ExceptionI(function, file, line, code) {
    m_record.values.emplace(0, v1);
    m_record.values.emplace(1, v2);
}

// With eOutOfRange, the values 12, 0 and 10 select "@1 not in range @2 to @3".
ExceptionI::ExceptionI(const char* function, const char* file, int line, Errors::Code code,
                       const ExceptionValue& v1, const ExceptionValue& v2, const ExceptionValue& v3)
    : ExceptionI(function, file, line, code) {
    m_record.values.emplace(0, v1);
    m_record.values.emplace(1, v2);
    m_record.values.emplace(2, v3);
}

ExceptionI::~ExceptionI() = default;

// By now the object is complete, so the virtual calls give the leaf's names. The reference points
// into the exception and is valid only as long as it lives.
ExceptionRecord& ExceptionI::record() {
    m_record.className = className();
    m_record.parentName = parentName();
    return m_record;
}

Exception::~Exception() = default;

// Reads errno as an argument, before the base constructor runs, because the allocations made there
// could change it.
Errno::Errno(const char* function, const char* file, int line)
    : Errno(function, file, line, errno) {}

// Number and text come from the same captured errno, so they cannot disagree. They fill "[@1]
// '@2'".
Errno::Errno(const char* function, const char* file, int line, int errorNumber)
    : Exception(function, file, line, Errors::eErrno, std::int32_t(errorNumber),
                ExceptionValue(::Halden::errorText(errorNumber))) {}

Errno::~Errno() = default;

// ---- User group -------------------------------------------------------------

namespace User {

// The message stays out of the record. SolveFailed raised this way has no values, so its record
// selects "Failed" while userMessage() returns the raiser's sentence.
UserException::UserException(const char* function, const char* file, int line, Errors::Code code,
                             const std::string& message)
    : ExceptionI(function, file, line, code), m_userMessage(message) {}

// v1 is stored twice: in the record under key 0 for the template, and as the first element of
// userValues().
UserException::UserException(const char* function, const char* file, int line, Errors::Code code,
                             const ExceptionValue& v1, const std::string& message)
    : ExceptionI(function, file, line, code, v1), m_userValues{v1}, m_userMessage(message) {}

UserException::~UserException() = default;

}  // namespace User

// ---- Out-of-line destructors anchor each class's virtual table here -------

#define HALDEN_EXCEPTION_DESTRUCTOR(Name) Name::~Name() = default;
// Takes the namespace as well, because these classes are defined one level below Exceptions.
#define HALDEN_GROUP_DESTRUCTOR(Group, Name) Group::Name::~Name() = default;

// A new leaf or group needs its own line in this list, since the class macros only declare the
// destructor and linking fails without a definition.
HALDEN_EXCEPTION_DESTRUCTOR(OutOfRange)
HALDEN_EXCEPTION_DESTRUCTOR(WrongType)
HALDEN_EXCEPTION_DESTRUCTOR(FunctionUnimplemented)
HALDEN_EXCEPTION_DESTRUCTOR(IllegalFunction)
HALDEN_EXCEPTION_DESTRUCTOR(IncorrectUsage)
HALDEN_EXCEPTION_DESTRUCTOR(OutOfMemory)
HALDEN_EXCEPTION_DESTRUCTOR(ObjectUndefined)
HALDEN_EXCEPTION_DESTRUCTOR(NullPointer)
HALDEN_EXCEPTION_DESTRUCTOR(DuplicateObject)
HALDEN_EXCEPTION_DESTRUCTOR(Unknown)
HALDEN_EXCEPTION_DESTRUCTOR(BadValue)
HALDEN_EXCEPTION_DESTRUCTOR(Locked)
HALDEN_EXCEPTION_DESTRUCTOR(AssertionFailed)

HALDEN_GROUP_DESTRUCTOR(User, UnknownSolveError)
HALDEN_GROUP_DESTRUCTOR(User, SolveFailed)
HALDEN_GROUP_DESTRUCTOR(User, TripletInitFailed)
HALDEN_GROUP_DESTRUCTOR(User, CalculateCameraFailed)
HALDEN_GROUP_DESTRUCTOR(User, OptimiseCameraFailed)
HALDEN_GROUP_DESTRUCTOR(User, LensModelFailed)
HALDEN_GROUP_DESTRUCTOR(User, GetCameraFailed)
HALDEN_GROUP_DESTRUCTOR(User, ZoomUnsupported)

HALDEN_GROUP_DESTRUCTOR(Wrapper, WrapperException)
HALDEN_GROUP_DESTRUCTOR(Wrapper, HostNotAttached)
HALDEN_GROUP_DESTRUCTOR(Wrapper, FetchOutputImageFailed)
HALDEN_GROUP_DESTRUCTOR(Wrapper, FetchNonOptionalImageFailed)
HALDEN_GROUP_DESTRUCTOR(Wrapper, HostInadequate)

HALDEN_GROUP_DESTRUCTOR(AfterEffects, AfterEffectsException)
HALDEN_GROUP_DESTRUCTOR(AfterEffects, InterruptedCritical)
HALDEN_GROUP_DESTRUCTOR(AfterEffects, ClipCheckoutFailed)
HALDEN_GROUP_DESTRUCTOR(AfterEffects, ParamCheckoutFailed)
HALDEN_GROUP_DESTRUCTOR(AfterEffects, InvalidParamDiskId)
HALDEN_GROUP_DESTRUCTOR(AfterEffects, TemporalUnsupported)

HALDEN_GROUP_DESTRUCTOR(Param, ParamException)
HALDEN_GROUP_DESTRUCTOR(Param, ParamUndefined)
HALDEN_GROUP_DESTRUCTOR(Param, ParamWrongType)

HALDEN_GROUP_DESTRUCTOR(XML, XMLException)
HALDEN_GROUP_DESTRUCTOR(XML, Parse)

HALDEN_GROUP_DESTRUCTOR(File, FileException)
HALDEN_GROUP_DESTRUCTOR(File, FileOpen)
HALDEN_GROUP_DESTRUCTOR(File, DirectoryMake)

HALDEN_GROUP_DESTRUCTOR(Thread, ThreadException)
HALDEN_GROUP_DESTRUCTOR(Thread, ThreadFailed)

HALDEN_GROUP_DESTRUCTOR(ExException, ExException)
HALDEN_GROUP_DESTRUCTOR(ExException, TooManyTemplateVars)
HALDEN_GROUP_DESTRUCTOR(ExException, DuplicateTemplateFormat)
HALDEN_GROUP_DESTRUCTOR(ExException, DuplicateTemplate)
HALDEN_GROUP_DESTRUCTOR(ExException, UnregisteredErrorEnum)
HALDEN_GROUP_DESTRUCTOR(ExException, ErrorEnumNeedsDefault)

#undef HALDEN_EXCEPTION_DESTRUCTOR
#undef HALDEN_GROUP_DESTRUCTOR

}  // namespace Exceptions
}  // namespace Halden
