// Event command 121, the variable operation: a value from two operands and an operator,
// combined with a target through an assignment kind, over one target or a range of them.

#include "core/EngineRandom.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "interpreter/OptimisedForms.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// A target field equal to this value is not a slot id itself. RunGeneralVariableOperation then
// builds the id from three further operands.
constexpr std::int32_t ChangeableDbFormTarget = 1100000000;
// Smallest number accepted as a slot id when an operand or target is reached indirectly. Smaller
// ones are reported and end the command.
constexpr std::int32_t LiteralLimit = 1000000;
constexpr double ResultBound = 2000000000.0;

// Bits of command integer 4. Bits 8 to 11 of the same integer hold the assignment kind and bits 12
// to 15 the operator, so new flags must stay clear of 8 to 15.
enum Flag : std::int32_t {
    FlagLimit = 1 << 0,
    FlagReal = 1 << 1,
    FlagPlainA = 1 << 2,
    FlagPlainB = 1 << 3,
    FlagIndirectTarget = 1 << 4,
    FlagIndirectA = 1 << 5,
    FlagIndirectB = 1 << 6,
    FlagRange = 1 << 16,
};

constexpr std::int32_t KindAngle = 9;

// An operand read as an integer: an integer slot through the store, a string slot as the
// decimal number its text begins with.
std::int32_t ReadOperandValue(Game_EventRunner& runner, std::int32_t id) {
    // Text that does not begin with a number counts as 0, because atoi returns 0 for it.
    if (g_VariableStore.IsIntVariableSlot(id)) return ReadIntArgument(runner, id);
    return static_cast<std::int32_t>(std::atoi(ReadStringArgument(runner, id).c_str()));
}

void ReportWithLocation(const std::string& line1) {
    ReportDataError(1, line1, FormatEventLocation(), "");
}

// The angle of the point (a, b) in tenths of a degree, 0 to 3599.
std::int32_t AngleOf(std::int32_t a, std::int32_t b) {
    // Dividing by minus pi flips the sign, so turned lies in -1800 to 1800 and the subtraction
    // below never goes negative. Point (1, 2) gives -634, then 4234 % 3600 = 634; point (1, -2)
    // gives 634, then 2966.
    const double turned =
        std::trunc(std::atan2(static_cast<double>(b), static_cast<double>(a)) * 1800.0 / -EnginePi);
    return (3600 - static_cast<std::int32_t>(turned)) % 3600;
}

// Takes tenths of a degree and returns thousandths, cut toward zero: 450 gives 707.
std::int32_t SineOf(double r) {
    return static_cast<std::int32_t>(std::trunc(std::sin(r * EnginePi / 1800.0) * 1000.0));
}

std::int32_t CosineOf(double r) {
    return static_cast<std::int32_t>(std::trunc(std::cos(r * EnginePi / 1800.0) * 1000.0));
}

std::int32_t IntegerOperator(std::int32_t op, std::int32_t a, std::int32_t b) {
    // Widened so that sums, differences and products cannot overflow before they are clamped.
    const std::int64_t x = a;
    const std::int64_t y = b;
    switch (op) {
    case 0:
        return ClampToResultRange(x + y);
    case 1:
        return ClampToResultRange(x - y);
    case 2:
        return ClampToResultRange(x * y);
    case 3:
        return WrapDiv(a, b == 0 ? 1 : b);
    case 4:
        return WrapRem(a, b == 0 ? 1 : b);
    case 5:
        return a & b;
    case 6:
        return RandomBetween(a, b, EngineRandom(EngineRandomNext, 0));
    default:
        return 0;
    }
}

// The stored value of an integer calculation; false for the kinds that store nothing.
bool IntegerAssignment(std::int32_t kind, std::int32_t t, std::int32_t r, std::int32_t a, std::int32_t b,
                       std::int32_t& v) {
    switch (kind) {
    // The angle comes from the two operands themselves; the operator's result r and the old value
    // t play no part.
    case KindAngle:
        v = AngleOf(a, b);
        return true;
    case 10:
        v = SineOf(r);
        return true;
    case 11:
        v = CosineOf(r);
        return true;
    default:
        return ApplyAssignmentKind(kind, t, r, v);
    }
}

// A product whose 64-bit integer value, clamped, reaches a bound is exactly that bound.
double BoundedProduct(double real, __int128 exact) {
    if (exact >= 2000000000) return ResultBound;
    if (exact <= -2000000000) return -ResultBound;
    return real;
}

// Keeps fractions from the operator through the assignment and cuts them once at the end. With 7 /
// 2 multiplied into a target of 2, 3.5 * 2 stores 7, where an integer quotient of 3 would give 6.
bool RealAssignment(std::int32_t op, std::int32_t kind, std::int32_t t, std::int32_t a, std::int32_t b,
                    std::int32_t& v) {
    const double x = a;
    const double y = b;
    double r = 0.0;
    switch (op) {
    case 0:
        r = x + y;
        break;
    case 1:
        r = x - y;
        break;
    case 2:
        r = BoundedProduct(x * y, static_cast<__int128>(a) * b);
        break;
    case 3:
        r = x / (b == 0 ? 1.0 : y);
        break;
    case 4:
        r = WrapRem(a, b == 0 ? 1 : b);
        break;
    case 5:
        r = a & b;
        break;
    default:
        break;
    }
    const double tt = t;
    const double rounded = std::trunc(r);
    double w = 0.0;
    switch (kind) {
    case 0:
        w = r;
        break;
    case 1:
        w = tt + r;
        break;
    case 2:
        w = tt - r;
        break;
    case 3:
        // The exact product uses r without its fraction and only decides whether the bound is
        // reached; otherwise the real product stands, so 3 * 2.5 stays 7.5. 128 bits are needed: t
        // = -2^31 times a sum of -2^32 is 2^63, one past the 64-bit range.
        w = BoundedProduct(tt * r, static_cast<__int128>(t) * static_cast<__int128>(rounded));
        break;
    case 4:
        // Only an exact zero is replaced. A fraction divides as it is, so a target of 10 with r =
        // 1 / 2 becomes 20.
        w = tt / (r == 0.0 ? 1.0 : r);
        break;
    case 5: {
        // The test is on the rounded value, since r = 0.5 would otherwise become a zero divisor.
        // 64 bits hold sums wider than 32 bits and keep the lowest int32 % -1 from overflowing.
        const auto divisor = static_cast<std::int64_t>(rounded == 0.0 ? 1.0 : rounded);
        w = static_cast<double>(static_cast<std::int64_t>(t) % divisor);
        break;
    }
    case 6:
        w = r > tt ? r : tt;
        break;
    case 7:
        w = r < tt ? r : tt;
        break;
    case 8:
        w = std::fabs(r);
        break;
    case KindAngle:
        v = AngleOf(a, b);
        return true;
    case 10:
        w = std::sin(r * EnginePi / 1800.0) * 1000.0;
        break;
    case 11:
        w = std::cos(r * EnginePi / 1800.0) * 1000.0;
        break;
    default:
        return false;
    }
    // Limiting the double first keeps the cast to 32 bits defined.
    v = static_cast<std::int32_t>(std::clamp(std::trunc(w), -ResultBound, ResultBound));
    return true;
}

// The string form: the target is a string slot and takes the joined texts of A and B.
void RunStringForm(Game_EventRunner& runner, std::int32_t target, const std::array<std::int32_t, 8>& e) {
    const std::int32_t flags = e[4];
    const std::int32_t kind = (flags >> 8) & 15;
    const std::int32_t op = (flags >> 12) & 15;
    // Only kind 1 appends to the old text; every other kind replaces it.
    std::string result = kind == 1 ? ReadStringArgument(runner, target) : std::string();
    std::int32_t a = e[2];
    std::int32_t b = e[3];
    if (flags & FlagIndirectA) a = ReadIntArgument(runner, a);
    if (flags & FlagIndirectB) b = ReadIntArgument(runner, b);
    std::string joined;
    if (a != 0) {
        // A number as A is refused before anything is stored, so the target keeps its old text.
        if (g_VariableStore.IsIntVariableSlot(a) || (flags & FlagPlainA) != 0) {
            ReportDataError(
                1,
                TranslateUiText(u"エラー：[変数操作] 格納先の内容が文字列なのに数値を格納しようとしました"),
                TranslateUiText(u"格納したい場合は、「右辺の左」にだけ、数値を格納して下さい"),
                FormatEventLocation());
            return;
        }
        joined = ReadStringArgument(runner, a);
        if (joined == VariableErrorText) joined.clear();
    }
    if (op == 0 && b != 0) {
        std::string right = ReadStringArgument(runner, b);
        if (right != VariableErrorText) joined += right;
    }
    // Only the joined part is expanded; old text kept by kind 1 is not expanded a second time.
    result += ExpandRunnerText(runner, joined);
    StoreStringArgument(runner, target, result);
}

} // namespace

// Handles kinds 0 to 8. For others it returns false and leaves v untouched, so callers must check
// the result before storing.
bool ApplyAssignmentKind(std::int32_t kind, std::int32_t t, std::int32_t r, std::int32_t& v) {
    const std::int64_t x = t;
    const std::int64_t y = r;
    switch (kind) {
    case 0:
        v = r;
        return true;
    case 1:
        v = ClampToResultRange(x + y);
        return true;
    case 2:
        v = ClampToResultRange(x - y);
        return true;
    case 3:
        v = ClampToResultRange(x * y);
        return true;
    case 4:
        v = WrapDiv(t, r == 0 ? 1 : r);
        return true;
    case 5:
        v = WrapRem(t, r == 0 ? 1 : r);
        return true;
    case 6:
        v = std::max(t, r);
        return true;
    case 7:
        v = std::min(t, r);
        return true;
    case 8:
        // Negated in 64 bits, because the lowest int32 has no positive counterpart in 32.
        v = ClampToResultRange(y < 0 ? -y : y);
        return true;
    default:
        return false;
    }
}

void RunVariableOperation(Game_EventRunner& runner) {
    const EventCommand* command = runner.CurrentCommand;
    // When the resolved form returns false, the general form runs the whole command from its
    // start.
    if (command != nullptr && !command->JumpLines.empty() && RunResolvedVariableOperation(runner, *command))
        return;
    RunGeneralVariableOperation(runner);
}

void RunGeneralVariableOperation(Game_EventRunner& runner) {
    std::array<std::int32_t, 8> e{};
    for (std::size_t k = 1; k < e.size(); ++k) e[k] = CommandInt(runner, k);
    const std::int32_t flags = e[4];
    const std::int32_t kind = (flags >> 8) & 15;
    const std::int32_t op = (flags >> 12) & 15;
    // Counts the extra targets: 3 means four slots, while a negative count or a clear range bit
    // leaves one.
    const std::int32_t count = (flags & FlagRange) != 0 && e[5] >= 0 ? e[5] : 0;
    // A 64-bit counter, so the loop still ends when count is the largest int32.
    for (std::int64_t i = 0; i <= count; ++i) {
        std::int64_t wide = e[1] + i;
        if (e[1] == ChangeableDbFormTarget) {
            // Operand values 2, 15 and 3 give 1100000000 + 2000000 + 1500 + 3 = 1102001503.
            wide = ChangeableDbFormTarget + std::int64_t{ReadIntArgument(runner, e[5])} * 1000000 +
                   std::int64_t{ReadIntArgument(runner, e[6])} * 100 + ReadIntArgument(runner, e[7]);
        }
        // A range that runs past the last id ends there.
        if (wide > INT32_MAX || wide < INT32_MIN) return;
        std::int32_t target = static_cast<std::int32_t>(wide);
        if (flags & FlagIndirectTarget) target = ReadIntArgument(runner, target);
        if (!g_VariableStore.IsIntVariableSlot(target)) {
            // A range passes over string slots; only a single target takes the string form.
            if (count != 0) continue;
            RunStringForm(runner, target, e);
            return;
        }
        // Operands are read anew for each target, so an earlier store in the range can change
        // them. Adding the range's first slot, holding 5, to the whole range makes it 10, and the
        // second slot then gains 10.
        std::int32_t a = (flags & FlagPlainA) ? e[2] : ReadOperandValue(runner, e[2]);
        std::int32_t b = (flags & FlagPlainB) ? e[3] : ReadOperandValue(runner, e[3]);
        if (flags & FlagIndirectA) {
            if (a < LiteralLimit) {
                ReportWithLocation(FormatText(
                    TranslateUiText(u"変数操作エラー：右辺１に999999以下の場所を読み込もうとしました > %d"),
                    a));
                // Ends the whole command; targets already written by earlier passes keep their new
                // values.
                return;
            }
            a = ReadOperandValue(runner, a);
        }
        if (flags & FlagIndirectB) {
            if (b < LiteralLimit) {
                ReportWithLocation(FormatText(
                    TranslateUiText(u"変数操作エラー：右辺２に999999以下の場所を読み込もうとしました > %d"),
                    b));
                return;
            }
            b = ReadOperandValue(runner, b);
        }
        if ((flags & FlagIndirectTarget) && target < LiteralLimit) {
            ReportWithLocation(FormatText(
                TranslateUiText(u"変数操作エラーD：999999以下の場所に格納しようとしました > %d"), target));
            return;
        }
        const std::int32_t t = ReadIntArgument(runner, target);
        g_CurrentMap.RefreshRequested = 1;
        std::int32_t v = 0;
        bool store = false;
        if (flags & FlagReal) {
            store = RealAssignment(op, kind, t, a, b, v);
        } else {
            // The angle reads the B that a zero divisor was replaced with.
            const std::int32_t angleB = ((op == 3 || op == 4) && b == 0) ? 1 : b;
            // With operator 3 or 4, point (5, 0) is therefore measured as (5, 1) and gives 113,
            // while the real path passes b unchanged and gives 0.
            store = IntegerAssignment(kind, t, IntegerOperator(op, a, b), a, angleB, v);
        }
        // Kinds 12 to 15 reach this and leave the target as it was.
        if (!store) continue;
        if (kind != KindAngle) v = ClampToSixDigitRange((flags & FlagLimit) != 0, v);
        StoreIntArgument(runner, target, v);
    }
}
