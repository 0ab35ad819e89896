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
        {"ConditionAsNumberEnteredInTheMiddle",
         // Tests of [1] against 3 and 9 make a truth value that is added to 0 and printed;
         // the loop then jumps straight to the second test, passing the first.
         {{I::Push, 7},     {I::Push, 1},  I::Store,                        // 0: [1] := 7
          {I::Push, 0},                                                     // 3
          {I::Push, 1},     I::Load,       {I::Push, 3}, I::Sub,            // 4: [1] - 3
          {I::Jumpleq, 11},                                                 // 8
          {I::Jump, 16},                                                    // 9
          I::Halt,                                                          // 10
          {I::Push, 1},     I::Load,       {I::Push, 9}, I::Sub,            // 11: [1] - 9
          {I::Jumpleq, 18},                                                 // 15
          {I::Push, 1},     {I::Jump, 19},                                  // 16: true
          {I::Push, 0},                                                     // 18: false
          I::Add,           I::PrintInt,                                    // 19
          {I::Push, 1},     I::Load,       {I::Push, 2}, I::Sub,            // 21
          {I::Push, 1},     I::Store,                                       // 25: [1] -= 2
          {I::Push, 0},     {I::Push, 1},  I::Load,      {I::Jumpleq, 32},  // 27
          {I::Jump, 11},                                                    // 31
          I::Halt}},                                                        // 32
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
        // A truth value whose copy loops on itself, the constant it keeps left out of the pass;
        // a run stopped in that loop shows the constant.
        {"TruthValueCopyLoopingOnItself",
         "var n var h var d n = 9 while < 1 n d = < + h h n h = + h d if < d 1 n = 0 printint h",
         "5"},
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
        // Conditions added as numbers, worked out without branches: and, or, not and == over
        // three counters, one condition needing two values at once (both halves of its or
        // start from the same test), next to a condition that is a test.
        {"ConditionsAsNumbers",
         "var a var b var c var n var k a = 3 while < 0 a a = - a 1 b = 3 while < 0 b "
         "b = - b 1 c = 3 while < 0 c c = - c 1 "
         "n = + n (or (and (< a b) (not (== b c))) (and (== a c) (< c 2))) "
         "k = + (+ k k) (or (and (< a b) (< b c)) (and (< c a) (not (< b a)))) "
         "if < c 1 printint - k n printint n printint k",
         "30324024192019215352153712294312297983724983767870026787008629606086296068"
         "50368535950368544"},
        // Conditions as numbers on values near both ends of the range, whose wrapped
        // differences differ from a signed comparison of them: each of cell less constant,
        // constant less cell and cell less cell.
        {"ConditionsAsNumbersAtTheEnds",
         "var a var b var i var n a = 2147483645 b = - 0 2147483646 i = 4 while < 0 i "
         "i = - i 1 a = + a 1 b = - b 1 "
         "n = + (+ n n) (or (and (< a b) (not (== a 5))) (< 1 b)) "
         "n = + (+ n n) (and (< b a) (< 2147483646 a)) "
         "n = + (+ n n) (or (< a b) (< b (- 0 2147483647))) printint n",
         "5453672943"},
        // A condition as a number eight values deep: its value lives in memory.
        {"ConditionAsNumberDeep",
         "var a var b var i i = 3 while < 0 i i = - i 1 a = + a 1 b = - 3 a "
         "printint + 1 + 2 + 3 + 4 + 5 + 6 + 7 (or (< a b) (== a 2))",
         "292928"},
        // A loop's test met again after a pass that left its cell alone goes where it went
        // before, here where it holds only by the wrapped difference (1 < -2147483648); the
        // passes that write the cell test it again.
        {"LoopTestAgainOnAnUnchangedCell",
         "var n var h var d var c var t n = - - 0 2147483647 1 while < 1 n d = < h 3 "
         "h = + h d t = + t h if < d 1 c = + c 1 n = - 5 c h = 0 printint c printint t",
         "19218327436"},
        // The same with a truth value made by a wrapping comparison, and a pass that writes
        // the loop's cell without changing it (0 - -2147483648 wraps to itself).
        {"LoopTestAfterAWriteOfTheSameValue",
         "var n var h var d var c n = - - 0 2147483647 1 while < 1 n d = < (+ h h) n "
         "h = + h d if < d 1 c = + c 1 n = - 0 n if < 3 c n = 9 if < 5 c n = 1 printint c",
         "6"},
        // A truth value kept for the next pass alone is left out of the way that makes it again
        // first, and kept where the loop ends and it is printed.
        {"TruthValueKeptForTheNextPass",
         "var h var d var n n = 5 while < 1 n d = < h 3 h = + h d if < d 1 n = 0 "
         "printint d printint h",
         "03"},
        // A loop on a truth value whose comparison holds only by the wrapped difference (a sum
        // past the top less a value near the bottom), its comparison laid out again at the end
        // of each pass.
        {"LoopOnAWrappingComparison",
         "var n var h var d var c n = - 0 2147483600 c = 2 while < 0 c "
         "d = < (+ h 2147483600) n h = + h d if < d 1 c = - c 1 printint h printint d",
         "960960"},
        // A copy that knows every cell runs the loops out until it is too long and stops just
        // past the load of a in 0 - a, which the sub it goes on to reads from the cell: the
        // value it wrote there last is read, though a is written again after.
        {"CopyStopsPastALoadItsSubReads",
         "var a var b var c var d var e var f var g var h var i var j var p var q var r if true "
         "a = == a q g = < j 0 if < b 7 a = true h = + h 2 h = + h 7 h = + h b "
         "h = - h 2147483647 p = 1 while not == p 0 p = - p 1 q = 4 while and < 0 q true "
         "q = - q 1 e = < 1 p a = - 0 a",
         ""},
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
