#pragma once

// The effect's clips and parameters as the host's numbered parameters: the
// table of host parameters each framework type expands into, and the one
// walk that describes them to the host (or only numbers them) in a fixed
// order, mapping every host parameter name to its index.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvParam.h"
#include "kvSdk.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace AfterEffects {

class SubParamTable {
public:
    struct Entry {
        std::string typeName;
        std::vector<const char*> names;   // suffixes of the host names
        std::vector<const char*> labels;  // suffixes of the host labels
        void add(const char* name, const char* label) {
            names.push_back(name);
            labels.push_back(label);
        }
    };
    SubParamTable();
    // Null for a type without host parameters.
    const Entry* find(const std::string& typeName) const;
    Entry* insert(const std::string& typeName);

private:
    std::map<std::string, Entry> entries;
};

// Made at global set-up, destroyed at global set-down.
void createSubParamTable();
void destroySubParamTable();
// Null outside those two.
const SubParamTable* subParamTable();

class ParamIndexMap {
public:
    typedef std::map<std::string, std::int32_t> Indices;

    // Runs the walk: describe mode adds every host parameter through the
    // current call's records, numbering mode only assigns the indices.
    ParamIndexMap(const auto_ref<Wrapper::EffectI>& effect, bool describe);

    bool describe;
    Indices indices;
    // Host name -> the framework parameter it belongs to.
    std::map<std::string, std::string> owners;
    auto_ref<Wrapper::EffectI> effect;
    PF_InData* in_data;
    PF_OutData* out_data;
    PF_Err result = 0;

    void enter(const std::string& hostName, const std::string& owner);
    // Whether every host name of the parameter is entered, for owner;
    // ParamUndefined when one is held by another.
    bool isNumbered(Param::Param& param, const std::string& owner) const;
    void assignIndices(Param::Param& param, const std::string& owner);
};

PF_Err describeParam(ParamIndexMap& map, const auto_ref<Param::Param>& param);

// Host number forms: 16.16 fixed point and 32-bit floats, saturating, NaN 0.
std::int32_t toFixed(double value);
float toFloat(double value);

}  // namespace AfterEffects
}  // namespace Halden
