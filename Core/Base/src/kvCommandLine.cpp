#include "kvCommandLine.h"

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
        const Entry* e = find(a);
        // An option without its value is, for some tools, no option at all.
        if (e && e->takesValue && i + 1 >= args.size() && m_missing == MissingValue::eUnknown)
            e = nullptr;
        if (!e) {
            m_error = isOperand(a) ? m_operand(a) : "unknown option " + a;
        } else if (!e->takesValue) {
            m_error = e->act();
            if (m_error.empty() && e->ends) return true;
        } else if (i + 1 >= args.size()) {
            m_error = a + " needs a value";
        } else {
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

}  // namespace Halden
