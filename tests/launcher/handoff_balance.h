// Calls hand_off_to_application and watches what a 32-bit calling-convention
// mismatch would break: the stack pointer and the callee-saved registers.
#pragma once

struct handoff_balance {
    bool checked;          // false where there is no convention to get wrong (64-bit)
    bool stack_balanced;   // the stack pointer after the call is the one before it
    bool registers_kept;   // ebx, esi, edi and ebp hold what they held before the call
    int result;            // what hand_off_to_application returned
};

handoff_balance checked_hand_off(int argc, wchar_t** wargv);
