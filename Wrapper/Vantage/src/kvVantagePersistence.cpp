// Where the analysis data travels: the hidden parameters serialData and
// serialDataVersion on hosts that keep it in parameters, the sequence data
// (through the host's state delegate) on the others.

#include <atomic>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "kvVantageEffect.h"
#include "kvWrapperAESpecific.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// A new instance's serialData: not an archive, and nothing was lost.
const char* const kNoData = "0";

// Shared by every instance in the process, so two instances saving in one
// clock() tick still get different stamps.
std::atomic<long long> lastIssuedStamp{0};

}  // namespace

bool VantageEffect::loadDataStore() {
    if (!needsLoad && !isParamStorageHost()) return true;
    needsLoad = false;
    attachDataStoreDelegate();

    if (!isParamStorageHost()) {
        Wrapper::AESpecificI* ae = getHost()->getAESpecific();
        // No sequence-data reader on this host: nothing to read, the store stays.
        const bool loaded = ae ? ae->readStateStream() : false;
        // An archive that did not read is kept by the store and reported
        // once, as on the parameter path.
        if (store.keptText.empty()) {
            damagedData = DamagedData();
        } else if (!damagedData.damaged) {
            damagedData.damaged = true;
            damagedData.warned = false;
            damagedData.cause = store.loadError;
        }
        return loaded;
    }

    std::string text;
    getStringParam("serialData", text);
    if (text.empty()) return false;
    std::stringstream stream(text);
    const bool loaded = store.load(stream);
    getStringParam("serialDataVersion", loadedDataStamp);
    if (loaded || text == kNoData) {
        damagedData = DamagedData();
    } else if (!damagedData.damaged || damagedData.stamp != loadedDataStamp) {
        damagedData.damaged = true;
        damagedData.warned = false;
        damagedData.stamp = loadedDataStamp;
        damagedData.cause = store.loadError;
    }
    return loaded;
}

std::string VantageEffect::newDataStamp() {
    std::string current;
    getStringParam("serialDataVersion", current);
    const auto taken = [&](long long value) {
        const std::string text = std::to_string(value);
        return value == -1 || text == loadedDataStamp || text == current;
    };
    long long value = static_cast<long long>(std::clock());
    if (taken(value)) {
        value = lastIssuedStamp.load() + 1;
        while (taken(value)) ++value;
    }
    lastIssuedStamp.store(value);
    return std::to_string(value);
}

bool VantageEffect::saveDataStore() {
    dataStore();
    // A command's result replaces whatever could not be read.
    store.keptText.clear();
    if (!isParamStorageHost()) {
        damagedData = DamagedData();
        return true;
    }

    // The whole text first: a failed archive write changes no parameter.
    std::stringstream stream;
    if (!store.save(stream)) return false;

    std::string previous;
    getStringParam("serialData", previous);
    const std::string stamp = newDataStamp();
    setStringParam("serialData", stream.str());
    try {
        setStringParam("serialDataVersion", stamp);
    } catch (...) {
        // Text and stamp go together: without the new stamp, the old text.
        try {
            setStringParam("serialData", previous);
        } catch (...) {
        }
        throw;
    }
    loadedDataStamp = stamp;
    damagedData = DamagedData();
    return true;
}

bool VantageEffect::reloadIfStale() {
    if (!isParamStorageHost()) return false;
    std::string current;
    getStringParam("serialDataVersion", current);
    if (current == loadedDataStamp) return false;
    loadDataStore();
    return true;
}

void VantageEffect::warnIfDataDamaged() {
    if (!damagedData.damaged || damagedData.warned) return;
    damagedData.warned = true;
    sendMessage("Warning!\nThe analysis data saved with this effect could not be read (" +
                    damagedData.cause + ").\nIt stays unchanged until a command replaces it.",
                2);
}

}  // namespace Vantage
}  // namespace Halden
