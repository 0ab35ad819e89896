#include "support/engine_cases.h"

#include <climits>

namespace vmlab {

std::vector<ListingCase> edge_listings() {
    using I = StackmachineInstruction;
    return {
        {"LoadOfBadConstantAddress", {{I::Push, 7}, {I::Push, 100000000}, I::Load}},
        {"LoadOfNegativeAddress", {{I::Push, -1}, I::Load, I::PrintInt}},
        {"StoreOfBadAddressKeepsBoth", {{I::Push, 5}, {I::Push, -1}, I::Store}},
        {"StoreWithOneValue", {{I::Push, 3}, I::Store}},
        {"AddConstantOnEmptyStack", {{I::Push, 1}, I::Add, {I::Push, 2}}},
        {"AssignmentWithNothingToStore", {{I::Push, 2}, I::Store, I::Halt}},
        {"LessWithOneOperand",
         {{I::Push, 1},
          I::Sub,
          {I::Jumpleq, 5},
          {I::Push, 1},
          {I::Jump, 6},
          {I::Push, 0},
          {I::Jumpleq, 0}}},
        {"SilentNoOps",
         {I::Copy,
          I::Swap,
          {I::Push, 4},
          I::Over,
          I::Swap,
          I::Copy,
          {I::JumpTarget, 9},
          {static_cast<I::Type>(14), 3},
          I::Over,
          I::Swap,
          I::Sub,
          I::PrintInt,
          I::Drop}},
        {"DropOnEmpty", {{I::Push, 1}, I::PrintInt, I::Drop, {I::Push, 2}}},
        {"JumpleqOnEmpty", {{I::Jumpleq, 0}}},
        {"PrintIntOnEmpty", {I::PrintInt}},
        {"HaltStopsWithStack", {{I::Push, 1}, I::Halt, {I::Push, 2}}},
        {"JumpPastTheEnd", {{I::Push, 1}, {I::Jump, 40}, {I::Push, 2}}},
        {"JumpToTheEnd", {{I::Jump, 2}, I::PrintInt}},
        {"JumpNegative", {{I::Push, 0}, {I::Jumpleq, -5}}},
        {"JumpToTheLargest", {{I::Jump, INT_MAX}}},
        {"JumpChainThatLoops",
         {{I::Push, 0}, {I::Jumpleq, 3}, {I::Jump, 2}, {I::Jump, 5}, {I::Jump, 3}, I::Halt}},
        {"ComputedAddressAliasesAVariable",
         // [3] := 8 through a computed address, then read as the variable 3.
         {{I::Push, 8},
          {I::Push, 1},
          {I::Push, 2},
          I::Add,
          I::Store,
          {I::Push, 3},
          I::Load,
          {I::Push, 1},
          I::Add,
          {I::Push, 3},
          I::Store,
          {I::Push, 3},
          I::Load,
          I::PrintInt}},
        {"CellLessTheLeastInteger",
         // A cell's copy less, then plus, -2147483648: both wrap to the same value.
         {{I::Push, 5},
          {I::Push, 1},
          I::Store,
          {I::Push, 1},
          I::Load,
          {I::Push, INT_MIN},
          I::Sub,
          I::PrintInt,
          {I::Push, 1},
          I::Load,
          {I::Push, INT_MIN},
          I::Add,
          I::PrintInt}},
        {"JumpIntoTheBranchOfALess",
         // The `jumpleq` that consumes `< 3 5` is entered again from index 9.
         {{I::Push, 5},
          {I::Push, 3},
          I::Sub,
          {I::Jumpleq, 6},
          {I::Push, 1},
          {I::Jump, 7},
          {I::Push, 0},
          {I::Jumpleq, 10},
          {I::Push, 0},
          {I::Jump, 7}}},
        {"LoopTestEnteredOnlyAtItsStart",
         // A copy of a loop test stands where the jump back was.
         {{I::Push, 3}, {I::Push, 1},     I::Store,         {I::Push, 1}, I::Load,
          {I::Push, 0}, I::Sub,           {I::Jumpleq, 11}, {I::Push, 1}, {I::Jump, 12},
          {I::Push, 0}, {I::Jumpleq, 21}, {I::Push, 1},     I::Load,      {I::Push, 1},
          I::Sub,       {I::Push, 1},     I::Store,         {I::Push, 1}, I::Load,
          {I::Jump, 3}, I::Halt}},
        {"LoadOfLastCell", {{I::Push, 99999999}, I::Load, I::PrintInt}},
        {"ComputedLoadOutOfMemory", {{I::Push, 99999999}, {I::Push, 1}, I::Add, I::Load}},
        {"ComputedStoreOutOfMemory", {{I::Push, 4}, {I::Push, 0}, {I::Push, 1}, I::Sub, I::Store}},
        {"ComputedAddressesInTheDeepSlots",
         // Eight values below the address: both the value and the address are in
         // memory slots.
         {{I::Push, 1},  {I::Push, 2},  {I::Push, 3}, {I::Push, 4},    {I::Push, 5}, {I::Push, 6},
          {I::Push, 7},  {I::Push, 8},  {I::Push, 9}, {I::Push, 2},    {I::Push, 3}, I::Add,
          I::Store,      {I::Push, 4},  {I::Push, 1}, I::Add,          I::Load,      I::PrintInt,
          I::Swap,       I::Over,       I::Copy,      I::Sub,          I::Add,       {I::Push, 50},
          {I::Push, 50}, {I::Push, 50}, I::Sub,       {I::Jumpleq, 30}}},
        {"TruthValueBranchesOutOfTheProgram",
         // The false way of `< 3 5` lands on `push 0; jumpleq 40`.
         {{I::Push, 3},
          {I::Push, 5},
          I::Sub,
          {I::Jumpleq, 6},
          {I::Push, 1},
          {I::Jump, 7},
          {I::Push, 0},
          {I::Jumpleq, 40}}},
        {"JumpOntoAFoldedLoad",
         // A jump lands on the load of `push 2; load`.
         {{I::Push, 1},
          {I::Push, 0},
          {I::Jumpleq, 5},
          I::Drop,
          {I::Push, 2},
          I::Load,
          I::PrintInt}},
        {"CachedCellsSurviveAPrintAndAFault",
         {{I::Push, 7},
          {I::Push, 1},
          I::Store,
          {I::Push, 1},
          I::Load,
          I::PrintInt,
          {I::Push, 9},
          {I::Push, 2},
          I::Store,
          {I::Push, 1},
          I::Load,
          I::Add}},
    };
}

std::vector<SourceCase> compiled_cases() {
    return {
        {"Countdown", "var i i = 5 while < 0 i i = - i 1 printint i", "43210"},
        {"Sum", "var i var s i = 4 while < 0 i s = + s i i = - i 1 printint s", "47910"},
        {"Nested",
         "var i var j var n i = 2 while < 0 i i = - i 1 j = 2 while < 0 j j = - j 1 "
         "n = + n 1 printint n",
         "1234"},
        {"WrapsAround", "printint + 2147483647 1 printint - 0 - 0 2147483647",
         "-21474836482147483647"},
        {"LessAsValue", "printint < 1 2 printint < 2 1 printint + < 0 3 < 0 4", "102"},
        {"Conditions",
         "var a a = 3 if and not == a 2 or false < a 4 printint a if == a 2 printint 0", "3"},
        {"UndeclaredUsesCellZero", "z = 9 var z z = 4 printint + z 0 y = 1 printint y", "41"},
        {"EmptyProgram", "", ""},
        // More cells than registers to cache them in, printed on every pass.
        {"ManyVariables",
         "var a var b var c var d var e a = 3 while < 0 a a = - a 1 b = + b 1 "
         "c = + c b d = + d c e = + e d printint a printint b printint c printint d "
         "printint e",
         "21111123450361015"},
        // Twelve cells, as many as the registers can keep when nothing else needs them, each
        // read and written on every pass and printed from: the print and the end write them
        // all back and the print reads them again.
        {"TwelveCellsAcrossPrints",
         "var r var a var b var c var d var e var f var g var h var i var j var s r = 2 a = 1 "
         "b = 2 c = 3 d = 4 e = 5 f = 6 g = 7 h = 8 i = 9 j = 10 while < 0 r r = - r 1 "
         "a = + a h s = + s a b = + b i s = + s b c = + c j s = + s c d = + d a s = + s d "
         "e = + e b s = + s e f = + f c s = + s f g = + g d s = + s g h = + h e s = + s h "
         "i = + i f s = + s i j = + j g s = + s j printint s printint - j h",
         "183679217"},
        // Twelve cells and one slot: every cell has a register, the memory is read only at the
        // edges, and the prints on every pass write them back and read them again. The running
        // sum into s starts with a subtraction, takes a constant, and takes a twice, once before
        // and once after a is written.
        {"TwelveCellsWithTheMemoryReadAtTheEdges",
         "var r var a var b var c var d var e var f var g var h var i var j var s r = 3 a = 1 "
         "b = 2 c = 3 d = 4 e = 5 f = 6 g = 7 h = 8 i = 9 j = 2147483647 while < 0 r r = - r 1 "
         "s = - s a a = + a h s = + s a b = + b i s = + s b s = + s 7 c = + c j s = + s c "
         "d = + d a s = + s d e = + e b s = + s e f = + f c s = + s f g = + g d s = + s g "
         "h = + h e s = + s h i = + i f s = + s i j = + j g s = + s j printint s printint - j a",
         "145-2147483638-2147483039-2147483596-2147481506-2147483451"},
        // A constant less a cell whose range is unknown, by the wrapped difference, as the cell
        // passes the end of the integers; a cell plus or less a constant, wrapping; and a cell
        // plus one less another cell, by the wrapped difference.
        {"ConstantLessACellPastTheEnd",
         "var i var q var j i = 6 q = 2147483646 j = 1 while < 0 i i = - i 1 printint < q 1 "
         "printint < q 0 printint < q 2147483647 printint + q 2147483647 "
         "printint - q 2147483647 printint < j (+ q 1) q = + q 1",
         "001-3-11000-201000-110010020110130110240"},
        // Counted code goes past a loop test that an inner loop's exit decides, straight out
        // of the program: the check of the loop's head still stands on that way.
        {"PastADecidedLoopTestOutOfTheProgram",
         "var p var q p = 1 while < 0 p p = - p 1 q = 4 while not == q 0 q = - q 1", ""},
        // A truth value kept in a cell and tested later, in a loop: the copies of each way of
        // the condition pay the steps of the code they stand for.
        {"KeptTruthValueTestedInALoop",
         "var n var d var c n = 5 c = 0 while < 0 n n = - n 1 d = < n 3 if < d 1 c = + c 1 "
         "printint c",
         "12"},
        // A pass ending in a test of the counter, which decides the loop's own test.
        {"CounterTestedAtTheEndOfEachPass",
         "var i var s i = 40 s = 0 while < 0 i s = + s i i = - i 1 if < i 1 printint s", "820"},
        // 1 < -2147483648 by the wrapped difference: -2147483648 - 1 is positive.
        {"LessByTheWrappedDifference",
         "printint < 1 - - 0 2147483647 1 printint < - - 0 2147483647 1 1", "10"},
        // A truth value kept in a variable, added to another and tested: each way of the
        // comparison that made it goes on knowing it.
        {"TruthValueKeptAndTested",
         "var n var h var d var c n = 9 while < 1 n d = < + h h n h = + h d if < d 1 "
         "c = + c 1 n = h h = 0 printint c",
         "1234"},
        // A sum that wraps on every other pass decides its test by the wrapped difference.
        {"TestOfAWrappingSum",
         "var i var c i = 3 while < 0 i i = - i 1 c = + c 2147483647 if < c 1 printint i", "1"},
        // A counter that steps past 0: the loop's test after the pass's own test of it.
        {"CounterStepsPastZero",
         "var i i = 2147483647 while < 0 i i = - i 1073741824 if < i 1 printint i", "-1"},
        // Greatest common divisors by subtraction: each subtraction is the difference its
        // loop's test has just found positive.
        {"SubtractionGcd",
         "var a var b var t a = 12 b = 42 while not == a b t = a a = b b = t "
         "while < b a a = - a b printint a",
         "301866"},
        {"SubtractsFromTheLargestValue",
         "var a var b a = 2147483647 b = 1073741824 while < b a a = - a b printint a",
         "1073741823"},
        // Additions into one cell, summed apart and added to it once, with one that reads the
        // cell between and a subtraction that wraps.
        {"AdditionsIntoOneCell",
         "var s var a var b a = 5 b = 7 s = 1 s = + s a s = + s b a = + a s s = + s a "
         "s = - s 2147483647 s = + s b printint s printint a",
         "-214748360918"},
        // Nine values deep: the upper slots live in memory, not in registers.
        {"DeepExpression", "printint + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 - 10 1", "54"},
    };
}

}  // namespace vmlab
