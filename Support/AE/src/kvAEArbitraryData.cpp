/*
 * Keeps a text as the value of a host arbitrary parameter: the host handle holds one pointer, and
 * that pointer leads to a separately allocated block of length and bytes. The dispatcher at the
 * end receives the host's requests and answers them through the helpers above it. Reads go through
 * a guard object that holds the handle's lock, while a write builds a new block before it frees
 * the old one. Disposal has to free the block before the handle, because the block's address is
 * stored in the handle. The flattened form is the length followed by the bytes, so it contains no
 * pointer.
 */
#include "kvAEArbitraryData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kvAEHaldenFunctions.h"

namespace Halden {
namespace AfterEffects {

namespace {

// Room in front of the address handed out, holding the block's 64-bit size. Creating, reading and
// deleting a block all use this same offset.
const std::size_t kBlockHeader = 8;

char* makeBlock(const std::string& text) {
    return newStringBlock(text);
}

char* blockOf(void* memory) {
    char* block = nullptr;
    // Copied as bytes, so the handle's memory needs neither a particular alignment nor a declared
    // type.
    std::memcpy(&block, memory, sizeof(block));
    return block;
}

void storeBlock(void* memory, char* block) {
    std::memcpy(memory, &block, sizeof(block));
}

// The memory of a value handle that is large enough to hold its pointer.
void* lockValue(PF_InData* in_data, PF_ArbitraryH h) {
    if (!h) return nullptr;
    void* memory = lockHostHandle(in_data, h);
    if (!memory) return nullptr;
    // Too small a handle is unlocked again here, so a null result leaves no lock behind and the
    // caller unlocks only after success.
    if (hostHandleSize(in_data, h) < sizeof(char*)) {
        unlockHostHandle(in_data, h);
        return nullptr;
    }
    return memory;
}

// The bytes a block holds, read in place; the stored length is not trusted
// past the bytes the block was made with.
struct BlockText {
    const char* data = nullptr;
    std::size_t size = 0;
};

BlockText blockText(const char* block) {
    if (!block) return {};
    std::uint64_t length = 0, capacity = 0;
    std::memcpy(&length, block, sizeof(length));
    std::memcpy(&capacity, block - kBlockHeader, sizeof(capacity));
    // The capacity includes the 8-byte length field. A capacity of 11 leaves 3 text bytes, so a
    // stored length of 500 is read as 3; below 8 the result is 0 instead of a wrapped subtraction.
    const std::uint64_t held = capacity >= 8 ? capacity - 8 : 0;
    return {block + 8, static_cast<std::size_t>(std::min(length, held))};
}

// A value's text in place while its handle stays locked: long values are
// measured, flattened, copied and compared without a copy of their own.
class LockedText {
public:
    LockedText(PF_InData* in_data, PF_ArbitraryH h)
        : in_(in_data), h_(h), memory_(lockValue(in_data, h)) {
        // When the lock fails, the text keeps its defaults: null data and size 0, the same as an
        // empty value.
        if (memory_) text_ = blockText(blockOf(memory_));
    }
    ~LockedText() {
        if (memory_) unlockHostHandle(in_, h_);
    }
    // A copy would unlock the same handle a second time.
    LockedText(const LockedText&) = delete;
    LockedText& operator=(const LockedText&) = delete;

    const BlockText& text() const { return text_; }

private:
    PF_InData* in_;
    PF_ArbitraryH h_;
    void* memory_;
    BlockText text_;
};

char* newBlock(const char* data, std::size_t size) {
    const std::uint64_t flat = flatStringSize(size);
    // Failure comes back as null and not as an exception; arbNewCopy turns it into
    // PF_Err_OUT_OF_MEMORY.
    char* memory = new (std::nothrow) char[kBlockHeader + flat];
    if (!memory) return nullptr;
    // This is the limit blockText later holds the stored length to.
    std::memcpy(memory, &flat, sizeof(flat));
    const std::uint64_t length = size;
    std::memcpy(memory + kBlockHeader, &length, sizeof(length));
    // An empty value may come with null data, which must not reach memcpy.
    if (size) std::memcpy(memory + kBlockHeader + 8, data, size);
    return memory + kBlockHeader;
}

}  // namespace

// The allocation: the block's size, then the block {length, bytes}; the
// address handed out is the block's.
char* newStringBlock(const std::string& text) {
    return newBlock(text.data(), text.size());
}

void deleteStringBlock(char* block) {
    // Accepts only an address from newBlock, since delete[] needs the start of the allocation,
    // which lies kBlockHeader bytes earlier.
    if (block) delete[](block - kBlockHeader);
}

bool readFlatString(const void* data, std::uint64_t size, std::string& out) {
    if (!data || size < 8) return false;
    std::uint64_t length = 0;
    std::memcpy(&length, data, sizeof(length));
    // Written as a subtraction because length + 8 could wrap for a huge length and pass. With a
    // size of 12, a length of 4 is accepted and 5 is refused; out is untouched on refusal.
    if (length > size - 8) return false;
    out.assign(static_cast<const char*>(data) + 8, static_cast<std::size_t>(length));
    return true;
}

// The destination must have room for 8 bytes plus the text.
void writeFlatString(const std::string& text, void* dest) {
    const std::uint64_t length = text.size();
    std::memcpy(dest, &length, sizeof(length));
    if (length) std::memcpy(static_cast<char*>(dest) + 8, text.data(), text.size());
}

std::string arbGetString(PF_InData* in_data, PF_ArbitraryH h) {
    const LockedText locked(in_data, h);
    return std::string(locked.text().data, locked.text().size);
}

void arbSetString(PF_InData* in_data, PF_ArbitraryH h, const std::string& text) {
    void* memory = lockValue(in_data, h);
    if (!memory) return;
    // The new block comes first, so a failed allocation leaves the former value in place.
    if (char* block = makeBlock(text)) {
        deleteStringBlock(blockOf(memory));
        storeBlock(memory, block);
    }
    unlockHostHandle(in_data, h);
}

PF_Err arbNewCopy(PF_InData* in_data, PF_ArbitraryH* dest, PF_ArbitraryH source) {
    PF_Handle h = newHostHandle(in_data, sizeof(char*));
    if (!h) return PF_Err_OUT_OF_MEMORY;
    void* memory = lockHostHandle(in_data, h);
    if (!memory) {
        // Nobody else would ever dispose of it.
        disposeHostHandle(in_data, h);
        return PF_Err_OUT_OF_MEMORY;
    }
    char* block = nullptr;
    if (source) {
        // The source stays locked just for this scope, long enough for newBlock to copy its bytes.
        const LockedText locked(in_data, source);
        block = newBlock(locked.text().data, locked.text().size);
    } else {
        block = newBlock(nullptr, 0);
    }
    if (!block) {
        unlockHostHandle(in_data, h);
        disposeHostHandle(in_data, h);
        return PF_Err_OUT_OF_MEMORY;
    }
    // From here the handle owns the block; the failure paths above have only the handle to give
    // back.
    storeBlock(memory, block);
    unlockHostHandle(in_data, h);
    if (dest) *dest = h;
    return PF_Err_NONE;
}

PF_Err arbitraryCallback(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ArbParamsExtra* x) {
    if (!x) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (x->which_function > PF_Arbitrary_SCAN_FUNC || x->which_function < 0) return PF_Err_NONE;
    if (x->refconPV) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    switch (x->which_function) {
        case PF_Arbitrary_NEW_FUNC:
            return arbNewCopy(in_data, x->u.new_func_params.arbPH, nullptr);
        case PF_Arbitrary_DISPOSE_FUNC: {
            PF_ArbitraryH h = x->u.dispose_func_params.arbH;
            if (!h) return PF_Err_NONE;
            // The block goes first: once the handle is disposed of, its address is lost.
            if (void* memory = lockValue(in_data, h)) deleteStringBlock(blockOf(memory));
            disposeHostHandle(in_data, h);
            return PF_Err_NONE;
        }
        case PF_Arbitrary_COPY_FUNC:
            return arbNewCopy(in_data, x->u.copy_func_params.dst_arbPH,
                              x->u.copy_func_params.src_arbH);
        case PF_Arbitrary_FLAT_SIZE_FUNC: {
            // The temporary guard lives until the end of this statement, so the size is read while
            // the handle is still locked.
            const std::uint64_t size =
                flatStringSize(LockedText(in_data, x->u.flat_size_func_params.arbH).text().size);
            // The host's size field has 32 bits, so a larger value is refused instead of being cut
            // short.
            if (size > UINT32_MAX) return PF_Err_INTERNAL_STRUCT_DAMAGED;
            if (x->u.flat_size_func_params.flat_data_sizePLu)
                *x->u.flat_size_func_params.flat_data_sizePLu = static_cast<std::uint32_t>(size);
            return PF_Err_NONE;
        }
        case PF_Arbitrary_FLATTEN_FUNC: {
            const LockedText locked(in_data, x->u.flatten_func_params.arbH);
            const BlockText& text = locked.text();
            // A buffer that cannot take the whole form gets nothing.
            if (!x->u.flatten_func_params.flat_dataPV ||
                flatStringSize(text.size) > x->u.flatten_func_params.buf_sizeLu)
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            // Writes the same layout as writeFlatString, straight from the locked block without a
            // string in between.
            char* dest = static_cast<char*>(x->u.flatten_func_params.flat_dataPV);
            const std::uint64_t length = text.size;
            std::memcpy(dest, &length, sizeof(length));
            if (text.size) std::memcpy(dest + 8, text.data, text.size);
            return PF_Err_NONE;
        }
        case PF_Arbitrary_UNFLATTEN_FUNC: {
            std::string text;
            // The buffer is checked before a handle is made, so a damaged one leaves nothing to
            // dispose of.
            if (!readFlatString(x->u.unflatten_func_params.flat_dataPV,
                                x->u.unflatten_func_params.buf_sizeLu, text))
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            PF_ArbitraryH h = nullptr;
            PF_Err err = arbNewCopy(in_data, &h, nullptr);
            if (err) return err;
            arbSetString(in_data, h, text);
            if (x->u.unflatten_func_params.arbPH) *x->u.unflatten_func_params.arbPH = h;
            return PF_Err_NONE;
        }
        case PF_Arbitrary_INTERP_FUNC: {
            // Texts do not blend: up to and including 0.5 the result is a copy of the left value,
            // above it a copy of the right one.
            const double t = x->u.interp_func_params.tF;
            PF_ArbitraryH from =
                (t <= 0.5) ? x->u.interp_func_params.left_arbH : x->u.interp_func_params.right_arbH;
            return arbNewCopy(in_data, x->u.interp_func_params.interpPH, from);
        }
        case PF_Arbitrary_COMPARE_FUNC: {
            std::int32_t answer = PF_ArbCompare_NOT_EQUAL;
            PF_ArbitraryH a = x->u.compare_func_params.a_arbH, b = x->u.compare_func_params.b_arbH;
            // The same handle is equal to itself without being locked. A null on either side, or
            // on both, leaves the answer at NOT_EQUAL.
            if (a && b && a == b) {
                answer = PF_ArbCompare_EQUAL;
            } else if (a && b) {
                const LockedText ta(in_data, a), tb(in_data, b);
                const BlockText &x1 = ta.text(), &x2 = tb.text();
                // Equal sizes are required first so that memcmp stays inside both blocks; two
                // empty texts skip it because their data may be null.
                if (x1.size == x2.size &&
                    (x1.size == 0 || std::memcmp(x1.data, x2.data, x1.size) == 0))
                    answer = PF_ArbCompare_EQUAL;
            }
            if (x->u.compare_func_params.compareP) *x->u.compare_func_params.compareP = answer;
            return PF_Err_NONE;
        }
        // Reports a printed form of zero bytes; the remaining print and scan requests fall through
        // to the default and do nothing.
        case PF_Arbitrary_PRINT_SIZE_FUNC:
            if (x->u.print_size_func_params.print_sizePLu)
                *x->u.print_size_func_params.print_sizePLu = 0;
            return PF_Err_NONE;
        default:
            return PF_Err_NONE;
    }
}

}  // namespace AfterEffects
}  // namespace Halden
