// The code generator's entry points: each construct into a fresh sequence, and the whole
// compilation of a program.
#include "compiler/compiler.h"

#include "compiler/emitter.h"

namespace vmlab {

using Code = std::vector<StackmachineInstruction>;

// Markers and symbolic labels are still in what is appended, so the caller has to resolve the
// jumps before the code can run.
void emit_into(const StatementList& program, VariableMap& variable_map,
               JumpTargetGenerator& jump_target_generator, Code& code, const EmitTrace& trace) {
    emit_node(&program, variable_map, jump_target_generator, code, trace);
}

namespace {

// Each entry point compiles one construct into a sequence of its own.
Code emit_fresh(NodeRef node, VariableMap& variable_map,
                JumpTargetGenerator& jump_target_generator) {
    Code code;
    // The emitter resumes cell numbering from the map: with x in cell 1, y in 2 and an undeclared
    // z in 0, the next new `var` gets cell 3.
    emit_node(node, variable_map, jump_target_generator, code, {});
    return code;
}

}  // namespace

Code emit_statement_list(const StatementList& statement_list, VariableMap& variable_map,
                         JumpTargetGenerator& jump_target_generator) {
    return emit_fresh(&statement_list, variable_map, jump_target_generator);
}

// Sequences that will be joined need the same map and label generator, or their cells and labels
// would clash.
Code emit_statement(const Statement& statement, VariableMap& variable_map,
                    JumpTargetGenerator& jump_target_generator) {
    return emit_fresh(&statement, variable_map, jump_target_generator);
}

Code emit_expression(const Expression& expression, VariableMap& variable_map,
                     JumpTargetGenerator& jump_target_generator) {
    return emit_fresh(&expression, variable_map, jump_target_generator);
}

// For 1 < 2 with a new generator this gives Push 2, Push 1, Sub and a six-entry select with labels
// 0 and 1.
Code emit_boolean_expression(const BooleanExpression& expression, VariableMap& variable_map,
                             JumpTargetGenerator& jump_target_generator) {
    return emit_fresh(&expression, variable_map, jump_target_generator);
}

// `ast` is dereferenced unchecked, so it must not be null.
Code emit(const StatementList* ast) {
    VariableMap map;
    JumpTargetGenerator jump_target_generator;
    Code bytecode_with_jump_placeholders = emit_statement_list(*ast, map, jump_target_generator);
    // `if` true printing 1 has its marker at index 4, after four instructions; label 0 becomes 4,
    // just past the end.
    return calculate_jumps(std::move(bytecode_with_jump_placeholders));
}

}  // namespace vmlab
