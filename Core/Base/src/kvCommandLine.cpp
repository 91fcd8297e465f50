/*
 * Matches an argument list against registered options and operands and runs a handler for each
 * match. Entries and the operand rule are registered first; read then walks the arguments in
 * order. A handler reports failure by returning a non-empty message, which read keeps in m_error
 * and stops on. The number parsers return false on bad text and then leave their outputs
 * untouched.
 */
#include "kvCommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace Halden {

void CommandLine::flag(std::initializer_list<const char*> names, Act act, bool ends) {
    Entry e;
    e.names.assign(names.begin(), names.end());
    e.ends = ends;
    e.act = std::move(act);
    m_entries.push_back(std::move(e));
}

void CommandLine::option(const char* name, Take take) {
    Entry e;
    e.names.push_back(name);
    e.takesValue = true;
    e.take = std::move(take);
    m_entries.push_back(std::move(e));
}

void CommandLine::operands(Operands which, Take take) {
    m_operandKind = which;
    m_operand = std::move(take);
}

// Searches in registration order, so when two entries share a name the one registered first wins.
const CommandLine::Entry* CommandLine::find(const std::string& name) const {
    for (const Entry& e : m_entries)
        for (const std::string& n : e.names)
            if (n == name) return &e;
    return nullptr;
}

bool CommandLine::isOperand(const std::string& arg) const {
    const bool dashed = !arg.empty() && arg[0] == '-';
    switch (m_operandKind) {
        case Operands::eNone:
            return false;
        case Operands::eNoDash:
            return !dashed;
        case Operands::eNoDashOrStdin:
            // A lone "-" passes although it starts with a dash; "-x" does not.
            return !dashed || arg == "-";
        case Operands::eAll:
            return true;
    }
    return false;
}

bool CommandLine::read(const std::vector<std::string>& args) {
    m_error.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Registered names are tried before operands, so even under eAll a known name is handled
        // as an option first.
        const Entry* e = find(a);
        // An option without its value is, for some tools, no option at all.
        if (e && e->takesValue && i + 1 >= args.size() && m_missing == MissingValue::eUnknown)
            e = nullptr;
        if (!e) {
            m_error = isOperand(a) ? m_operand(a) : "unknown option " + a;
        } else if (!e->takesValue) {
            m_error = e->act();
            // Arguments after an ending flag are not looked at, so an unknown option there raises
            // no error.
            if (m_error.empty() && e->ends) return true;
        } else if (i + 1 >= args.size()) {
            m_error = a + " needs a value";
        } else {
            // Takes the next argument whatever it looks like: in "-o -x" the value of "-o" is
            // "-x". The increment keeps the loop from reading it again.
            m_error = e->take(args[++i]);
        }
        if (!m_error.empty()) return false;
    }
    return true;
}

bool CommandLine::read(int argc, char** argv) {
    return read(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                         : std::vector<std::string>());
}

bool CommandLine::integer(const std::string& text, long lo, long hi, long& v) {
    char* end = nullptr;
    // strtol does not reset errno on success, so a stale value would look like an overflow.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // Empty text leaves end at the start, and "12x" leaves it on the 'x'; both are refused.
    if (errno || end == text.c_str() || *end || n < lo || n > hi) return false;
    v = n;
    return true;
}

bool CommandLine::integer(const std::string& text, int lo, int hi, int& v) {
    long n = 0;
    // The bounds are ints, so a value that passes fits the cast below.
    if (!integer(text, long(lo), long(hi), n)) return false;
    v = int(n);
    return true;
}

bool CommandLine::real(const std::string& text, double& v) {
    char* end = nullptr;
    errno = 0;
    const double x = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan", hence the finite test.
    if (errno || end == text.c_str() || *end || !std::isfinite(x)) return false;
    v = x;
    return true;
}

bool CommandLine::integers(const std::string& text, char separator, int lo, int hi, int& a,
                           int& b) {
    // Splits at the first separator only: with 'x', "3x4" gives 3 and 4, while "3x4x5" fails on
    // "4x5".
    const std::size_t at = text.find(separator);
    int x = 0, y = 0;
    if (at == std::string::npos || !integer(text.substr(0, at), lo, hi, x) ||
        !integer(text.substr(at + 1), lo, hi, y))
        return false;
    // Written only once both halves have parsed, so a bad second half does not leave a changed
    // alone.
    a = x;
    b = y;
    return true;
}

bool CommandLine::reals(const std::string& text, char separator, double& a, double& b) {
    const std::size_t at = text.find(separator);
    double x = 0, y = 0;
    if (at == std::string::npos || !real(text.substr(0, at), x) || !real(text.substr(at + 1), y))
        return false;
    a = x;
    b = y;
    return true;
}

}  // namespace Halden
