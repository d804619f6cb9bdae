#pragma once

// The prepared forms of common-event commands: operands resolved once to the integers they name,
// and the optimised codes the dispatcher runs inline.

#include "data/EngineMath.h"
#include "interpreter/EventRunner.h"

#include <cstdint>
#include <vector>

inline constexpr std::int32_t OptimisedCodeFirst = 103000;
inline constexpr std::int32_t CommentRunCode = 103000;
inline constexpr std::int32_t BranchFormFirst = 111000; // + operator, one condition
inline constexpr std::int32_t BreakFormCode = 171000;
inline constexpr std::int32_t ContinueFormCode = 176000;
inline constexpr std::int32_t SkippedLoopCode = 179000;
inline constexpr std::int32_t VariableFormFirst = 210000; // + 10 × assignment + operator
inline constexpr std::int32_t DivideFormFirst = 210040;   // + operator (0 or 1)
inline constexpr std::int32_t DatabaseFormFirst = 250100; // + direction
inline constexpr std::int32_t CaseFormCode = 420000;
inline constexpr std::int32_t EndlessLoopEndCode = 498000;
inline constexpr std::int32_t CountedLoopEndCode = 498001;

// Loop starts (170 endless, 179 counted and its skipped form) and loop ends (498 and its forms).
inline bool IsLoopStartCode(std::int32_t code) {
    return code == 170 || code == 179 || code == SkippedLoopCode;
}
inline bool IsLoopEndCode(std::int32_t code) {
    return code == 498 || code == EndlessLoopEndCode || code == CountedLoopEndCode;
}

// ---- 32-bit arithmetic that wraps instead of trapping ----
std::int32_t WrapAdd(std::int32_t a, std::int32_t b);
std::int32_t WrapSub(std::int32_t a, std::int32_t b);
std::int32_t WrapMul(std::int32_t a, std::int32_t b);
// Truncated quotient and remainder for b != 0; the most negative value ÷ -1 wraps to itself and
// its remainder is 0.
std::int32_t WrapDiv(std::int32_t a, std::int32_t b);
std::int32_t WrapRem(std::int32_t a, std::int32_t b);
// min(a, b) + (R mod (|a - b| + 1)), the modulo on unsigned 32-bit values.
std::int32_t RandomBetween(std::int32_t a, std::int32_t b, std::uint32_t r);

// ---- The database operation (250) ----
class Game_Database;
// The database of a selector: 0 changeable, 1 system, 2 user; null for any other.
Game_Database* DatabaseOfSelector(std::int32_t selector);
// The integer operators of command 250: 0 =, 1 +, 2 -, 3 ×, 4 ÷ (a divisor of 0 counts as 1),
// 5 remainder (by 0 gives 0), 6 larger, 7 smaller; any other leaves t. Wrapping 32-bit arithmetic.
std::int32_t ApplyDatabaseOperator(std::int32_t op, std::int32_t t, std::int32_t v);

// ---- Preparation (by the optimiser) ----
// The 2100xx forms back to 121, then 121 prepared for common event n.
void PrepareVariableOperation(EventCommand& command, std::int32_t commonEvent);
// 250 prepared (names cached into the command, the inline 2501xx forms).
void PrepareDatabaseOperation(EventCommand& command, std::int32_t commonEvent);
// Pointers of a prepared 111 with its conditions, for common event n; false when one cannot be
// resolved.
bool ResolveBranchPointers(const EventCommand& command);

// The pointers of a prepared command re-derived when the storage they point into may have moved;
// false when one can no longer be resolved (the command then takes its unprepared path).
bool EnsureResolved(const EventCommand& command);

// ---- Execution ----
// Runs an optimised code (103000 and above) as a completed command.
void RunOptimisedForm(Game_EventRunner& runner, const EventCommand& command);
// A prepared 121 that kept its code (its resolved forms 1 and 2); false when its pointers can no
// longer be resolved, so the general path must run.
bool RunResolvedVariableOperation(Game_EventRunner& runner, const EventCommand& command);
// A prepared 111 with two to four conditions.
void RunPreparedBranch(Game_EventRunner& runner, const EventCommand& command);
// The control-flow forms (optimiser file).
void RunControlFlowForm(Game_EventRunner& runner, const EventCommand& command);
