#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "kvMultiThreader.h"

namespace Halden {
namespace Thread {

namespace detail {

template <class Body>
class BlockRun : public Forker<BlockRun<Body>> {
public:
    BlockRun(std::size_t n, std::size_t block, Body& body) : m_n(n), m_block(block), m_body(body) {
        this->claimShares = true;
    }
    void go() { Forker<BlockRun<Body>>::run(&BlockRun::share); }

private:
    void share() {
        for (std::size_t b = m_next.fetch_add(m_block); b < m_n; b = m_next.fetch_add(m_block))
            m_body(b, std::min(m_n, b + m_block));
    }

    const std::size_t m_n;
    const std::size_t m_block;
    Body& m_body;
    std::atomic<std::size_t> m_next{0};
};

}  // namespace detail

// Calls body(begin, end) for consecutive blocks of `block` items covering
// [0, n), each block on whichever thread of a run claims it first; a range
// of one block runs on the calling thread without a run. For work whose
// items are independent and write only their own slots: which thread takes
// which block changes nothing. Failures are reported as any run reports them.
template <class Body>
void forEachBlock(std::size_t n, std::size_t block, Body&& body) {
    if (n == 0) return;
    block = std::max<std::size_t>(block, 1);
    if (n <= block) {
        body(std::size_t(0), n);
        return;
    }
    detail::BlockRun<std::remove_reference_t<Body>> run(n, block, body);
    run.go();
}

}  // namespace Thread
}  // namespace Halden
