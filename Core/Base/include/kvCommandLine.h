// The command line of a tool, read against a table of its options. Each tool
// keeps its own messages and exit codes; this decides only which argument is
// an option, a value or an operand, and in which order the handlers run.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace Halden {

class CommandLine {
public:
    // Returns an empty string when the argument was taken, else the message
    // that refuses it; the first refusal ends the reading.
    using Take = std::function<std::string(const std::string& value)>;
    using Act = std::function<std::string()>;

    // How an option given last, without its value, is refused.
    enum class MissingValue {
        eNeedsValue,  // "NAME needs a value"
        eUnknown      // as an unknown option: "unknown option NAME"
    };
    // Which of the arguments that name no option go to the operand handler;
    // the others are unknown options.
    enum class Operands {
        eNone,           // none
        eNoDash,         // those that do not start with '-'
        eNoDashOrStdin,  // those, and "-" alone
        eAll             // every one
    };

    explicit CommandLine(MissingValue missing = MissingValue::eNeedsValue) : m_missing(missing) {}

    // An option that stands alone; with `ends`, nothing after it is read
    // (the --help of tools that answer it at once).
    void flag(std::initializer_list<const char*> names, Act act, bool ends = false);
    // An option that takes the next argument as its value.
    void option(const char* name, Take take);
    void operands(Operands which, Take take);

    // True when every argument was taken, or a flag that ends the reading
    // was; else false with error().
    bool read(const std::vector<std::string>& args);
    // The arguments after the program's name.
    bool read(int argc, char** argv);
    const std::string& error() const { return m_error; }

    // A value read whole as a number: nothing after it, no overflow; false
    // leaves v as it was. An integer must lie in [lo, hi], a real be finite.
    static bool integer(const std::string& text, long lo, long hi, long& v);
    static bool integer(const std::string& text, int lo, int hi, int& v);
    static bool real(const std::string& text, double& v);
    // Two numbers joined by one separator, as "960x540" or "0.1,0.2".
    static bool integers(const std::string& text, char separator, int lo, int hi, int& a, int& b);
    static bool reals(const std::string& text, char separator, double& a, double& b);

private:
    struct Entry {
        std::vector<std::string> names;
        bool takesValue = false;
        bool ends = false;
        Act act;
        Take take;
    };
    const Entry* find(const std::string& name) const;
    bool isOperand(const std::string& arg) const;

    MissingValue m_missing;
    Operands m_operandKind = Operands::eNone;
    Take m_operand;
    std::vector<Entry> m_entries;
    std::string m_error;
};

}  // namespace Halden
