#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "kvMpUtilPthread.h"

namespace Halden {
namespace Thread {

// What the threads of a run recorded.
enum WorkerStatus : std::int32_t {
    eKvErrorNone = 0,
    eKvErrorMemAlloc = 1000,  // a thread ran out of memory
    eKvErrorMemPtr = 1001,    // never stored by the runner
    eKvErrorException = 1002  // a thread ended with any other exception
};

// Runs one piece of work on every thread of a parallel run, the calling
// thread included (index 0), and joins. A failure never leaves a worker: it
// is recorded on the exception stack, the other threads finish their shares,
// and after the join the caller receives a new Exceptions::Thread::ThreadFailed
// ("thread failed") or Exceptions::OutOfMemory. A run started while another
// run is under way (from any thread of it, or elsewhere) executes serially on
// its calling thread and lets its exception through unchanged.
//
// Callers normally use Forker<T>::run rather than this class directly.
class MultiThreader {
public:
    // The adapter receives the address of a private copy of the caller's words.
    using Adapter = void (*)(WordVector* words);

    // Reads HALDEN_DISABLE_MP when no multithreader of the process has yet.
    MultiThreader();
    // A copy takes the permission only; run state starts afresh.
    MultiThreader(const MultiThreader& other);
    MultiThreader& operator=(const MultiThreader& other);

    // 1 / 0 for a serial last run, a disabled object or HALDEN_DISABLE_MP;
    // else the processor count / the calling thread's index in the run.
    int threadCount() const;
    int threadIndex() const;

    // The count words, each a Word.
    template <class... Words>
    void run(Adapter adapter, int count, Words... words) {
        static_assert((std::is_same_v<Words, Word> && ...), "run words are 64-bit Words");
        WordVector vector{words...};
        if (count >= 0 && static_cast<std::size_t>(count) < vector.size()) vector.resize(count);
        runVector(adapter, vector);
    }
    void runVector(Adapter adapter, const WordVector& words);

    // Handed to forkJoin; runs on every thread of a parallel run.
    static Word workerEntry(WordVector* runWords);

    bool serial;                       // the last run found another run in progress
    std::atomic<std::int32_t> status;  // a WorkerStatus, written by any thread of a run
    bool enabled;                      // per-object permission to run in parallel
    // The shares never wait for one another: the run hands them out as
    // forkJoinClaimed does.
    bool claimShares = false;
    std::atomic<bool> running;  // a parallel run of this object is under way
};

// Binds the multithreader to an object of type T (T derives from Forker<T>)
// so that a member function of T runs on every thread:
//
//     class Sum : public Halden::Thread::Forker<Sum> {
//     public:
//         Sum() { target = this; }
//         void part(const std::vector<float>& in) {   // one share per thread
//             int i = threadIndex(), n = threadCount();
//             ...
//         }
//         void go(const std::vector<float>& in) { Forker<Sum>::run(&Sum::part, in); }
//     };
//
// Arguments are passed by address and shared by all threads, never copied per
// thread: they must be read-only during the run, and each thread writes only
// its own part of the output. When T declares a `run` of its own, call this
// one as Forker<T>::run.
template <class T>
class Forker : public MultiThreader {
public:
    Forker() : target(nullptr) {}
    explicit Forker(T* object) : target(object) {}
    // A copy runs its members on itself, never on the object it was copied from.
    Forker(const Forker& other) : MultiThreader(other), target(nullptr) {}
    Forker& operator=(const Forker& other) {
        MultiThreader::operator=(other);
        return *this;
    }

    // Runs (object->*member)(args...) on every thread of a run and joins; the
    // object is target, or this object itself when target is null.
    template <class Member, class... Args>
    void run(Member member, Args&&... args) {
        static_assert(std::is_member_function_pointer_v<Member>, "run takes a member function");
        T* object = target ? target : static_cast<T*>(this);
        if constexpr (sizeof...(Args) == 0) {
            MultiThreader::run(&callMember<Member>, 2, toWord(object), toWord(&member));
        } else {
            void* block[] = {addressOf(args)...};
            MultiThreader::run(&callMember<Member, std::remove_reference_t<Args>...>, 3,
                               toWord(object), toWord(&member), toWord(block));
        }
    }

    // The adapter: word 0 the object, word 1 the address of the member
    // pointer, word 2 the address of the block of argument addresses.
    template <class Member, class... Args>
    static void callMember(WordVector* words) {
        T* object = reinterpret_cast<T*>(static_cast<std::uintptr_t>((*words)[0]));
        const Member& member =
            *reinterpret_cast<const Member*>(static_cast<std::uintptr_t>((*words)[1]));
        if constexpr (sizeof...(Args) == 0) {
            (object->*member)();
        } else {
            void* const* block =
                reinterpret_cast<void* const*>(static_cast<std::uintptr_t>((*words)[2]));
            callWithBlock<Member, Args...>(object, member, block,
                                           std::index_sequence_for<Args...>{});
        }
    }

    T* target;

private:
    template <class P>
    static Word toWord(P* pointer) {
        return static_cast<Word>(
            reinterpret_cast<std::uintptr_t>(static_cast<const volatile void*>(pointer)));
    }
    template <class A>
    static void* addressOf(A& argument) {
        return const_cast<void*>(static_cast<const volatile void*>(std::addressof(argument)));
    }
    template <class Member, class... Args, std::size_t... I>
    static void callWithBlock(T* object, const Member& member, void* const* block,
                              std::index_sequence<I...>) {
        (object->*member)(*static_cast<Args*>(block[I])...);
    }
};

}  // namespace Thread
}  // namespace Halden
