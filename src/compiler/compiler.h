// The code generator: syntax tree to stack-machine bytecode.
//
// Statements, integer expressions and conditions each compile to a fresh instruction vector
// that the caller appends to its own (emit_into appends the whole program to one sequence, in
// time linear in its length, with an explicit stack in place of recursion). Control flow names
// symbolic labels (a JumpTarget marks the labelled position); calculate_jumps then turns every
// label into an instruction index and drops the markers. The finished program ends by running past
// its last instruction.
//
// Stack discipline: the code of a statement leaves the stack as deep as it found it; the code
// of an expression or condition pushes exactly one value (a condition: 1 true, 0 false).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/ast.h"
#include "vm/stackmachine/stackmachine_instructionset.h"

namespace vmlab {

// Name of a variable to its memory cell. A `var` gives a name the next free cell from 1 up (a
// second `var` of the name keeps it); a name used where no `var` of it came before is entered
// with cell 0, and a later `var` moves it to a cell of its own.
using VariableMap = std::unordered_map<std::string, int>;

class JumpTargetGenerator {
public:
    int count = 0;
    int new_target() { return count++; }
};

std::vector<StackmachineInstruction> emit_statement_list(
    const StatementList& statement_list, VariableMap& variable_map,
    JumpTargetGenerator& jump_target_generator);
std::vector<StackmachineInstruction> emit_statement(const Statement& statement,
                                                    VariableMap& variable_map,
                                                    JumpTargetGenerator& jump_target_generator);
std::vector<StackmachineInstruction> emit_expression(const Expression& expression,
                                                     VariableMap& variable_map,
                                                     JumpTargetGenerator& jump_target_generator);
std::vector<StackmachineInstruction> emit_boolean_expression(
    const BooleanExpression& expression, VariableMap& variable_map,
    JumpTargetGenerator& jump_target_generator);

// What a caller may ask of the code generator beyond the code: for each instruction the
// position of the construct it was generated for (read from `tree`'s spans), the `var` that
// gave each cell, in the order of the cells, and the uses of a name that read cell 0 for want
// of a `var` before them (undeclared_uses, found on the way).
struct EmitTrace {
    const SyntaxTree* tree = nullptr;
    std::vector<SourcePosition>* positions = nullptr;
    std::vector<const Variable*>* declarations = nullptr;
    std::vector<const Variable*>* undeclared = nullptr;
};

// Appends the code of a program to `code`, as emit_statement_list would return it.
void emit_into(const StatementList& program, VariableMap& variable_map,
               JumpTargetGenerator& jump_target_generator,
               std::vector<StackmachineInstruction>& code, const EmitTrace& trace = {});

// The whole compilation: a fresh map and label counter, code generation, jump resolution.
std::vector<StackmachineInstruction> emit(const StatementList* ast);

// Resolution maps each label to the index its marker's successor will have once the markers
// are gone, rewrites the operand of every Jump and Jumpleq through that map (a label with no
// marker becomes 0), and drops the markers.
std::vector<StackmachineInstruction> calculate_jumps(std::vector<StackmachineInstruction> bytecode);

// calculate_jumps in place; positions, when given, stay with the instructions they belong to.
void resolve_jumps(std::vector<StackmachineInstruction>& code,
                   std::vector<SourcePosition>* positions = nullptr);
// The same into `out` (which may be `code`), leaving `code` as it was otherwise: a copy of the
// labelled code that takes only the instructions kept.
void resolve_jumps_to(const std::vector<StackmachineInstruction>& code,
                      const std::vector<SourcePosition>* positions,
                      std::vector<StackmachineInstruction>& out,
                      std::vector<SourcePosition>* out_positions);

// The removal predicate of jump resolution.
struct IsJumpTarget {
    bool operator()(StackmachineInstruction instruction) const {
        return instruction.type == StackmachineInstruction::JumpTarget;
    }
};

}  // namespace vmlab
