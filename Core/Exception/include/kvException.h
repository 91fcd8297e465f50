#pragma once

// The exception family. This header is the only one a module needs: it
// brings the error codes, values, records and the exception stack along.
//
// Raising: name the class, the function text "unknown()", the module's
// source path (a literal, never __FILE__) and the line, then up to three
// values; the class supplies its error code and no text is built here.
//
//     throw Halden::Exceptions::OutOfMemory("unknown()", "Core/Image/src/kvImage",
//                                           __LINE__, std::int32_t(bytes),
//                                           "Image allocation");
//
// Recording: catch by (non-const) reference and push onto the stack with
// key 0, "unknown()", the handler's own source path and line, then rethrow,
// translate or end the call.
//
//     catch (Halden::Exceptions::ExceptionI& e) {
//         Halden::Exceptions::ExceptionStack::push(e, 0, "unknown()",
//                                                  "Core/Thread/src/kvMultiThreader", __LINE__);
//         throw;
//     }
//
// The message is built only when asked: messageText(e.record()).

#include <cstdint>
#include <string>
#include <vector>

#include "kvErrors.h"
#include "kvExceptionRecord.h"
#include "kvExceptionTemplate.h"
#include "kvExceptionValue.h"
#include "kvRefCounter.h"

namespace Halden {
namespace Exceptions {

// Root of every exception of the system. The reference count is set to 1 and
// never used: exceptions are thrown by value and kept through clone().
class ExceptionI : public KvRefCounter {
public:
    ~ExceptionI() override;

    virtual Errors::Code errorCode() const = 0;
    virtual ExceptionI* clone() const = 0;
    virtual const char* className() const = 0;
    virtual const char* parentName() const = 0;

    // Writes className() and parentName() into the record and returns it.
    ExceptionRecord& record();

protected:
    // An empty record (code 1, no templates or values); names a class only.
    ExceptionI();
    ExceptionI(const char* function, const char* file, int line, Errors::Code code);
    ExceptionI(const char* function, const char* file, int line, Errors::Code code,
               const ExceptionValue& v1);
    ExceptionI(const char* function, const char* file, int line, Errors::Code code,
               const ExceptionValue& v1, const ExceptionValue& v2);
    ExceptionI(const char* function, const char* file, int line, Errors::Code code,
               const ExceptionValue& v1, const ExceptionValue& v2, const ExceptionValue& v3);
    ExceptionI(const ExceptionI&) = default;
    ExceptionI& operator=(const ExceptionI&) = default;

    ExceptionRecord m_record;
};

// The file text from its last backslash on, or whole when it has none.
const char* cutAtLastBackslash(const char* file);

// The group bases: abstract, each directly under ExceptionI, so a handler for
// Exception sees only the general group.
#define HALDEN_EXCEPTION_GROUP(Name)                        \
    class Name : public ::Halden::Exceptions::ExceptionI {  \
    public:                                                 \
        ~Name() override;                                   \
                                                            \
    protected:                                              \
        using ::Halden::Exceptions::ExceptionI::ExceptionI; \
        Name() = default;                                   \
        Name(const Name&) = default;                        \
        Name& operator=(const Name&) = default;             \
    };

// A leaf: its fixed code, its two names and the raise forms with none to
// three values. Only the out-of-line destructor lives in the source file.
#define HALDEN_EXCEPTION_LEAF_BODY(Name, Base, ErrorCode, Parent) \
public:                                                           \
    Name(const char* function, const char* file, int line)        \
        : Base(function, file, line, ErrorCode) {}                \
    Name(const char* function, const char* file, int line,        \
         const ::Halden::Exceptions::ExceptionValue& v1)          \
        : Base(function, file, line, ErrorCode, v1) {}            \
    Name(const char* function, const char* file, int line,        \
         const ::Halden::Exceptions::ExceptionValue& v1,          \
         const ::Halden::Exceptions::ExceptionValue& v2)          \
        : Base(function, file, line, ErrorCode, v1, v2) {}        \
    Name(const char* function, const char* file, int line,        \
         const ::Halden::Exceptions::ExceptionValue& v1,          \
         const ::Halden::Exceptions::ExceptionValue& v2,          \
         const ::Halden::Exceptions::ExceptionValue& v3)          \
        : Base(function, file, line, ErrorCode, v1, v2, v3) {}    \
    Name(const Name&) = default;                                  \
    ~Name() override;                                             \
    ::Halden::Errors::Code errorCode() const override {           \
        return ErrorCode;                                         \
    }                                                             \
    Name* clone() const override {                                \
        return new Name(*this);                                   \
    }                                                             \
    const char* className() const override {                      \
        return #Name;                                             \
    }                                                             \
    const char* parentName() const override {                     \
        return Parent;                                            \
    }

#define HALDEN_EXCEPTION_LEAF(Name, Base, ErrorCode, Parent)      \
    class Name : public Base {                                    \
        HALDEN_EXCEPTION_LEAF_BODY(Name, Base, ErrorCode, Parent) \
    };

// ---- General group --------------------------------------------------------

class Exception : public ExceptionI {
public:
    ~Exception() override;

protected:
    using ExceptionI::ExceptionI;
    Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
};

HALDEN_EXCEPTION_LEAF(OutOfRange, Exception, Errors::eOutOfRange, "Exception")
HALDEN_EXCEPTION_LEAF(WrongType, Exception, Errors::eWrongType, "Exception")
HALDEN_EXCEPTION_LEAF(FunctionUnimplemented, Exception, Errors::eFailed, "Exception")
HALDEN_EXCEPTION_LEAF(IllegalFunction, Exception, Errors::eFailed, "Exception")
HALDEN_EXCEPTION_LEAF(IncorrectUsage, Exception, Errors::eFailed, "Exception")
HALDEN_EXCEPTION_LEAF(ObjectUndefined, Exception, Errors::eUndefined, "Exception")
HALDEN_EXCEPTION_LEAF(NullPointer, Exception, Errors::eNull, "Exception")
HALDEN_EXCEPTION_LEAF(DuplicateObject, Exception, Errors::eDuplicate, "Exception")
HALDEN_EXCEPTION_LEAF(Unknown, Exception, Errors::eUnknownThing, "Exception")
HALDEN_EXCEPTION_LEAF(BadValue, Exception, Errors::eBadValue, "Exception")
HALDEN_EXCEPTION_LEAF(Locked, Exception, Errors::eLocked, "Exception")
HALDEN_EXCEPTION_LEAF(AssertionFailed, Exception, Errors::eAssertionFailed, "Exception")

class OutOfMemory : public Exception {
    HALDEN_EXCEPTION_LEAF_BODY(OutOfMemory, Exception, Errors::eOutOfMemory, "Exception")
    // Empty record: only names the class, e.g. for ExceptionStack::contains.
    OutOfMemory() = default;
};

// Failure of an operating-system call: the current errno and its text. It has
// no clone, so it is abstract; nothing derives from it yet.
class Errno : public Exception {
public:
    ~Errno() override;
    Errors::Code errorCode() const override { return Errors::eErrno; }
    const char* className() const override { return "Errno"; }
    const char* parentName() const override { return "Exception"; }

protected:
    Errno(const char* function, const char* file, int line);
    Errno(const Errno&) = default;

private:
    Errno(const char* function, const char* file, int line, int errorNumber);
};

// ---- User group: failures shown to the user -------------------------------

namespace User {

// Keeps a second copy of the values in construction order and the sentence
// for the user that the raiser composed.
class UserException : public ExceptionI {
public:
    ~UserException() override;

    std::string userMessage() const { return m_userMessage; }
    const std::vector<ExceptionValue>& userValues() const { return m_userValues; }

protected:
    UserException(const char* function, const char* file, int line, Errors::Code code,
                  const std::string& message);
    UserException(const char* function, const char* file, int line, Errors::Code code,
                  const ExceptionValue& v1, const std::string& message);
    UserException(const UserException&) = default;
    UserException& operator=(const UserException&) = default;

private:
    std::vector<ExceptionValue> m_userValues;
    std::string m_userMessage;
};

// A text passed as the fourth argument is the user message; wrap it in an
// ExceptionValue to pass it as a value instead.
#define HALDEN_USER_EXCEPTION_LEAF(Name, ErrorCode)                                 \
    class Name : public UserException {                                             \
    public:                                                                         \
        Name(const char* function, const char* file, int line,                      \
             const std::string& message = std::string())                            \
            : UserException(function, file, line, ErrorCode, message) {}            \
        Name(const char* function, const char* file, int line, const char* message) \
            : UserException(function, file, line, ErrorCode,                        \
                            std::string(message ? message : "")) {}                 \
        Name(const char* function, const char* file, int line,                      \
             const ::Halden::Exceptions::ExceptionValue& v1,                        \
             const std::string& message = std::string())                            \
            : UserException(function, file, line, ErrorCode, v1, message) {}        \
        Name(const Name&) = default;                                                \
        ~Name() override;                                                           \
        ::Halden::Errors::Code errorCode() const override { return ErrorCode; }     \
        Name* clone() const override { return new Name(*this); }                    \
        const char* className() const override { return #Name; }                    \
        const char* parentName() const override {                                   \
            return "Halden::Exceptions::User::UserException";                       \
        }                                                                           \
    };

HALDEN_USER_EXCEPTION_LEAF(UnknownSolveError, Errors::eUnknown)
HALDEN_USER_EXCEPTION_LEAF(SolveFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(TripletInitFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(CalculateCameraFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(OptimiseCameraFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(LensModelFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(GetCameraFailed, Errors::eFailed)
HALDEN_USER_EXCEPTION_LEAF(ZoomUnsupported, Errors::eUnsupported)

}  // namespace User

// ---- Effect framework ------------------------------------------------------

namespace Wrapper {
HALDEN_EXCEPTION_GROUP(WrapperException)
HALDEN_EXCEPTION_LEAF(HostNotAttached, WrapperException, Errors::eFailed, "WrapperException")
HALDEN_EXCEPTION_LEAF(FetchOutputImageFailed, WrapperException, Errors::eFailed, "WrapperException")
HALDEN_EXCEPTION_LEAF(FetchNonOptionalImageFailed, WrapperException, Errors::eFailed,
                      "WrapperException")
HALDEN_EXCEPTION_LEAF(HostInadequate, WrapperException, Errors::eUnsupported, "WrapperException")
}  // namespace Wrapper

// ---- After Effects shell ---------------------------------------------------

namespace AfterEffects {
HALDEN_EXCEPTION_GROUP(AfterEffectsException)

class InterruptedCritical : public AfterEffectsException {
    HALDEN_EXCEPTION_LEAF_BODY(InterruptedCritical, AfterEffectsException, Errors::eFailed,
                               "AfterEffectsException")
    // Empty record: only names the class, e.g. for ExceptionStack::contains.
    InterruptedCritical() = default;
};

HALDEN_EXCEPTION_LEAF(ClipCheckoutFailed, AfterEffectsException, Errors::eFailed,
                      "AfterEffectsException")
HALDEN_EXCEPTION_LEAF(ParamCheckoutFailed, AfterEffectsException, Errors::eFailed,
                      "AfterEffectsException")
HALDEN_EXCEPTION_LEAF(InvalidParamDiskId, AfterEffectsException, Errors::eFailed,
                      "AfterEffectsException")
HALDEN_EXCEPTION_LEAF(TemporalUnsupported, AfterEffectsException, Errors::eUnsupported,
                      "AfterEffectsException")
}  // namespace AfterEffects

// ---- Parameters, XML, files, threads ---------------------------------------

namespace Param {
HALDEN_EXCEPTION_GROUP(ParamException)
HALDEN_EXCEPTION_LEAF(ParamUndefined, ParamException, Errors::eUndefined, "ParamException")
HALDEN_EXCEPTION_LEAF(ParamWrongType, ParamException, Errors::eWrongType, "ParamException")
}  // namespace Param

namespace XML {
HALDEN_EXCEPTION_GROUP(XMLException)
HALDEN_EXCEPTION_LEAF(Parse, XMLException, Errors::eFailed, "XMLException")
}  // namespace XML

namespace File {
HALDEN_EXCEPTION_GROUP(FileException)
HALDEN_EXCEPTION_LEAF(FileOpen, FileException, Errors::eFailed, "FileException")
HALDEN_EXCEPTION_LEAF(DirectoryMake, FileException, Errors::eFailed, "FileException")
}  // namespace File

namespace Thread {
HALDEN_EXCEPTION_GROUP(ThreadException)
HALDEN_EXCEPTION_LEAF(ThreadFailed, ThreadException, Errors::eFailed, "ThreadException")
}  // namespace Thread

// ---- The template registry's own failures ----------------------------------

namespace ExException {
HALDEN_EXCEPTION_GROUP(ExException)
HALDEN_EXCEPTION_LEAF(TooManyTemplateVars, ExException, Errors::eTooMany, "ExException")
HALDEN_EXCEPTION_LEAF(DuplicateTemplateFormat, ExException, Errors::eDuplicate, "ExException")
HALDEN_EXCEPTION_LEAF(DuplicateTemplate, ExException, Errors::eDuplicate, "ExException")
HALDEN_EXCEPTION_LEAF(UnregisteredErrorEnum, ExException, Errors::eUnregistered, "ExException")
HALDEN_EXCEPTION_LEAF(ErrorEnumNeedsDefault, ExException, Errors::eNoDefault, "ExException")
}  // namespace ExException

}  // namespace Exceptions
}  // namespace Halden

#include "kvExceptionStack.h"
