/*
 * CHECK and CHECK_EQUAL turn a false condition into a TCheckFailure that carries the file, line
 * and expression text, so a test case ends by unwinding rather than by aborting. fail builds that
 * message and throws. The macros only decide when to call it and what text to pass. Both macros
 * are wrapped in do/while(false) so that each one acts as a single statement, even after an
 * unbraced if.
 */
#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

namespace platformtest
{

// A failed check; thrown so that the test's children are stopped by their destructors.
struct TCheckFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The message has the form "path:line: check failed: text". The macros pass in their own __FILE__
// and __LINE__, so the place reported is the check itself, not this function.
[[noreturn]] inline void fail(const char* pFile, int Line, const std::string& What)
{
    std::ostringstream Text;
    Text << pFile << ":" << Line << ": check failed: " << What;
    throw TCheckFailure(Text.str());
}

} // namespace platformtest

#define CHECK(Condition)                                                                                     \
    do                                                                                                       \
    {                                                                                                        \
        if (!(Condition))                                                                                    \
            ::platformtest::fail(__FILE__, __LINE__, #Condition);                                            \
    } while (false)

// Each argument is bound once to a const reference, so an expression with side effects runs only
// once, and both types need == and operator<<. With x equal to 4, CHECK_EQUAL(x, 3) fails with "x
// == 3 (4 vs 3)".
#define CHECK_EQUAL(Actual, Expected)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        const auto& CheckActual_ = (Actual);                                                                 \
        const auto& CheckExpected_ = (Expected);                                                             \
        if (!(CheckActual_ == CheckExpected_))                                                               \
        {                                                                                                    \
            std::ostringstream CheckText_;                                                                   \
            CheckText_ << #Actual << " == " << #Expected << " (" << CheckActual_ << " vs " << CheckExpected_ \
                       << ")";                                                                               \
            ::platformtest::fail(__FILE__, __LINE__, CheckText_.str());                                      \
        }                                                                                                    \
    } while (false)
