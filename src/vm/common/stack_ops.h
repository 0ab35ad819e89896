// The operand-stack operations that the stack machine and the register machine share, written
// once. Both instruction sets give them the codes 0 to 10 in this order.
#pragma once

#include <utility>
#include <vector>

#include "util/wrapping.h"
#include "vm/common/memory_block.h"

namespace vmlab {

enum class stack_op : int { copy, over, push, drop, swap, add, sub, load, store, jump, jumpleq };

inline constexpr int stack_op_count = static_cast<int>(stack_op::jumpleq) + 1;

enum class stack_outcome : unsigned char { next, jump, pop_from_empty, out_of_bounds };

// Runs one operation; on jump the caller moves its counter to operand. A fault leaves the stack
// and the memory (of memory_cells cells) as they were. Copy, Over and Swap on too shallow a
// stack do nothing.
inline stack_outcome run_stack_op(stack_op op, int operand, std::vector<int>& stack, int* memory,
                                  int memory_cells) {
    const std::size_t depth = stack.size();
    switch (op) {
        case stack_op::copy:
            if (depth >= 1)
                stack.push_back(stack[depth - 1]);
            break;
        case stack_op::over:
            if (depth >= 2)
                stack.push_back(stack[depth - 2]);
            break;
        case stack_op::push: stack.push_back(operand); break;
        case stack_op::drop:
            if (depth < 1)
                return stack_outcome::pop_from_empty;
            stack.pop_back();
            break;
        case stack_op::swap:
            if (depth >= 2)
                std::swap(stack[depth - 1], stack[depth - 2]);
            break;
        case stack_op::add:
        case stack_op::sub:
            if (depth < 2)
                return stack_outcome::pop_from_empty;
            stack[depth - 2] = op == stack_op::add ? wrap_add(stack[depth - 2], stack[depth - 1])
                                                   : wrap_sub(stack[depth - 2], stack[depth - 1]);
            stack.pop_back();
            break;
        case stack_op::load:
            if (depth < 1)
                return stack_outcome::pop_from_empty;
            if (!address_in_memory(stack[depth - 1], memory_cells))
                return stack_outcome::out_of_bounds;
            stack[depth - 1] = memory[stack[depth - 1]];
            break;
        case stack_op::store:
            if (depth < 2)
                return stack_outcome::pop_from_empty;
            if (!address_in_memory(stack[depth - 1], memory_cells))
                return stack_outcome::out_of_bounds;
            memory[stack[depth - 1]] = stack[depth - 2];
            stack.resize(depth - 2);
            break;
        case stack_op::jump: return stack_outcome::jump;
        case stack_op::jumpleq: {
            if (depth < 1)
                return stack_outcome::pop_from_empty;
            const bool taken = stack[depth - 1] <= 0;
            stack.pop_back();
            return taken ? stack_outcome::jump : stack_outcome::next;
        }
    }
    return stack_outcome::next;
}

}  // namespace vmlab
