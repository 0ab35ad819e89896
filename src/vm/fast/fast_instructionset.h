// The internal code of the fast engine: what the translator makes of stack-machine bytecode.
//
// Every operation stands for one or more bytecode instructions of the source program and keeps
// their exact effect. Operands are fixed at translation: variable cells are memory addresses
// already checked to lie in memory, jump targets are indices into the translated code, and the
// counter values that end a run (halt, fault, leaving the program) are the bytecode counters
// the reference machine would stand at. A branch that is not taken always continues at the
// operation after it, so only the taken way is stored. The stack depth at every operation is known
// at translation, so no operation checks for underflow; faults that the depth makes certain become
// a Fault operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vmlab {

// One row per operation: enumerator, name in listings, the fields it reads (a, b, c; t the
// target of a taken branch). [a] is the memory cell a; in the branches, r - l <= 0 is the test
// of the code generator's `<` sequence (r right, l left), and "else on" is the next operation.
// The ...Gt branches are those tests turned round, for a loop's test copied over the jump back
// to it: taken into the loop body, on out of the loop. `==` is the code generator's: l == r
// when r - l, wrapped, is 0 or -2^31 (code_shapes::equal); its branches as compiled are taken
// when the operands differ (Ne), turned round when they are equal (Eq). An equality's sequence
// is longer or shorter by the way through it: under a budget it stands for the longest way and
// gives back the rest (c what the first comparison's way is shorter; in VC, d 1 when [a] is the
// right operand), so a counted run has it only where the operands' code has no jump.
#define VMLAB_FAST_OPS(X)                                                                         \
    X(Copy, "copy", "")                   /* pushes a copy of the top                          */ \
    X(Over, "over", "")                   /* pushes a copy of the second                       */ \
    X(Push, "push", "a")                  /* pushes a                                          */ \
    X(Drop, "drop", "")                   /* pops the top                                      */ \
    X(Swap, "swap", "")                   /* exchanges top and second                          */ \
    X(Add, "add", "")                     /* second := second + top; pops the top              */ \
    X(Sub, "sub", "")                     /* second := second - top; pops the top              */ \
    X(Load, "load", "a")                  /* top := [top]; a bad address faults, counter a     */ \
    X(Store, "store", "a")                /* [top] := second; pops both; as load               */ \
    X(Jump, "jump", "t")                  /* continues at t                                    */ \
    X(Jumpleq, "jumpleq", "t")            /* pops the top; t when it was <= 0, else on         */ \
    X(PrintInt, "printint", "")           /* pops the top and writes it                        */ \
    X(Halt, "halt", "a")                  /* stops the machine, counter a                      */ \
    X(Fault, "fault", "ab")               /* records fault kind b, counter a                   */ \
    X(Exit, "exit", "a")                  /* leaves the program, counter a                     */ \
    X(StackStop, "stackstop", "a")        /* the stack went past the limit, counter a          */ \
    X(LoadVar, "loadvar", "a")            /* pushes [a]                                        */ \
    X(StoreVar, "storevar", "a")          /* [a] := top; pops the top                          */ \
    X(AddConst, "addconst", "a")          /* top := top + a                                    */ \
    X(AddVar, "addvar", "a")              /* top := top + [a]                                  */ \
    X(SubVar, "subvar", "a")              /* top := top - [a]                                  */ \
    X(SetVar, "setvar", "ab")             /* [a] := b                                          */ \
    X(SetVarAddConst, "setvarc", "abc")   /* [a] := [b] + c                                    */ \
    X(SetVarAdd, "setvaradd", "abc")      /* [a] := [b] + [c]                                  */ \
    X(SetVarSub, "setvarsub", "abc")      /* [a] := [b] - [c]                                  */ \
    X(Less, "less", "")                   /* pops l, then r; pushes 1 when r - l > 0, else 0   */ \
    X(LessSC, "lesssc", "a")              /* r = top, l = a; top := 1 when r - l > 0, else 0   */ \
    X(LessSV, "lesssv", "a")              /* r = top, l = [a]; as lesssc                       */ \
    X(LessVC, "lessvc", "ab")             /* r = [a], l = b; pushes 1 when r - l > 0, else 0   */ \
    X(LessVV, "lessvv", "ab")             /* r = [a], l = [b]; as lessvc                       */ \
    X(LessCV, "lesscv", "ab")             /* r = a, l = [b]; as lessvc                         */ \
    X(StoreAdd, "storeadd", "a")          /* [a] := second + top; pops both                    */ \
    X(StoreLess, "storeless", "a")        /* pops l, then r; [a] := 1 when r - l > 0, else 0   */ \
    X(LoadAdd, "loadadd", "ab")           /* pushes [a] + [b]                                  */ \
    X(LoadSub, "loadsub", "ab")           /* pushes [a] - [b]                                  */ \
    X(SetVarAdd2, "setvaradd2", "abcdef") /* [a] := [b] + [c], then [d] := [e] + [f]         */   \
    X(StoreSub, "storesub", "a")          /* [a] := second - top; pops both                    */ \
    X(BranchSS, "brss", "t")              /* pops l, then r; t when r - l <= 0, else on        */ \
    X(BranchSC, "brsc", "at")             /* pops top r; l = a; t when r - l <= 0, else on     */ \
    X(BranchSV, "brsv", "at")             /* pops top r; l = [a]; as brsc                      */ \
    X(BranchVC, "brvc", "abt")            /* r = [a], l = b; t when r - l <= 0, else on        */ \
    X(BranchVV, "brvv", "abt")            /* r = [a], l = [b]; as brvc                         */ \
    X(BranchCV, "brcv", "abt")            /* r = a, l = [b]; as brvc                           */ \
    X(Jumpgt, "jumpgt", "t")              /* pops the top; t when it was > 0, else on          */ \
    X(BranchSSGt, "brssgt", "t")          /* as brss with r - l > 0 for t                      */ \
    X(BranchSCGt, "brscgt", "at")         /* as brsc with r - l > 0 for t                      */ \
    X(BranchSVGt, "brsvgt", "at")         /* as brsv with r - l > 0 for t                      */ \
    X(BranchVCGt, "brvcgt", "abt")        /* as brvc with r - l > 0 for t                      */ \
    X(BranchVVGt, "brvvgt", "abt")        /* as brvv with r - l > 0 for t                      */ \
    X(BranchCVGt, "brcvgt", "abt")        /* as brcv with r - l > 0 for t                      */ \
    X(Equal, "equal", "")                 /* pops l, then r; pushes 1 when l == r, else 0      */ \
    X(EqualSV, "equalsv", "a")            /* top := 1 when top == [a], else 0                  */ \
    X(EqualSC, "equalsc", "a")            /* top := 1 when top == a, else 0                    */ \
    X(EqualVV, "equalvv", "ab")           /* pushes 1 when [a] == [b], else 0                  */ \
    X(EqualVC, "equalvc", "ab")           /* pushes 1 when [a] == b, else 0                    */ \
    X(BranchNeSS, "brness", "t")          /* pops l, then r; t when l != r, else on            */ \
    X(BranchNeSV, "brnesv", "at")         /* pops the top; t when it != [a], else on           */ \
    X(BranchNeSC, "brnesc", "at")         /* pops the top; t when it != a, else on             */ \
    X(BranchNeVV, "brnevv", "abt")        /* t when [a] != [b], else on                        */ \
    X(BranchNeVC, "brnevc", "abt")        /* t when [a] != b, else on                          */ \
    X(BranchEqSS, "breqss", "t")          /* as brness with l == r for t                       */ \
    X(BranchEqSV, "breqsv", "at")         /* as brnesv with == for t                           */ \
    X(BranchEqSC, "breqsc", "at")         /* as brnesc with == for t                           */ \
    X(BranchEqVV, "breqvv", "abt")        /* as brnevv with == for t                           */ \
    X(BranchEqVC, "breqvc", "abt")        /* as brnevc with == for t                           */

struct FastOp {
    enum Kind : std::int32_t {
#define VMLAB_FAST_ENUMERATOR(name, text, operands) name,
        VMLAB_FAST_OPS(VMLAB_FAST_ENUMERATOR)
#undef VMLAB_FAST_ENUMERATOR
    };

    // Address of the operation's code in the threaded loop; set just before a threaded run.
    const void* handler = nullptr;
    Kind kind = Exit;
    int a = 0;
    int b = 0;
    int c = 0;
    // The operation a taken branch continues at; set with handler, from target.
    const FastOp* to = nullptr;
    int target = 0;  // index of that operation
    // A branch of a counted run: what it takes from the budget on each way (0 on, 1 taken),
    // the steps it stands for there less the fall in potential (see work_out_charges).
    int charge[2] = {0, 0};
    // The second assignment of a pair (SetVarAdd2).
    int d = 0;
    int e = 0;
    int f = 0;
};

struct FastOpInfo {
    FastOp::Kind kind;
    std::string_view name;
    std::string_view operands;  // the fields it reads: a to f, t (target)
};

inline constexpr std::array fast_ops{
#define VMLAB_FAST_ROW(name, text, operands) FastOpInfo{FastOp::name, text, operands},
    VMLAB_FAST_OPS(VMLAB_FAST_ROW)
#undef VMLAB_FAST_ROW
};

constexpr bool fast_table_is_ordered() {
    for (std::size_t i = 0; i < fast_ops.size(); ++i) {
        if (static_cast<std::size_t>(fast_ops[i].kind) != i)
            return false;
    }
    return true;
}
static_assert(fast_table_is_ordered(), "one row per fast operation, in enumeration order");

// One line of a listing of translated code: the name and the operands the operation reads.
std::string fast_op_to_string(const FastOp& op);

}  // namespace vmlab
