#include "tests/launcher/handoff_balance.h"

#include "launcher/dll_handoff.h"

#if defined(__i386__)

extern "C" {
unsigned long balance_esp_before;
unsigned long balance_esp_after;
unsigned long balance_registers_kept;
int balance_call(int argc, wchar_t** wargv);
}

// Written in assembly so that no compiler-generated code stands between the
// measurement and the call: a C++ caller would restore the stack pointer
// from its frame and hide the imbalance. The stack pointer is put back by
// hand before the return, so a mismatch is reported instead of crashing here.
asm(R"(
    .text
    .globl _balance_call
_balance_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl $0x0BADF00D, %ebx
    movl $0x51DE51DE, %esi
    movl $0x0DDBA110, %edi
    movl $0x0EBB0EBB, %ebp
    movl %esp, _balance_esp_before
    pushl 24(%esp)
    pushl 24(%esp)
    call __Z23hand_off_to_applicationiPPw
    addl $8, %esp
    movl %esp, _balance_esp_after
    xorl %ecx, %ecx
    cmpl $0x0BADF00D, %ebx
    jne 1f
    cmpl $0x51DE51DE, %esi
    jne 1f
    cmpl $0x0DDBA110, %edi
    jne 1f
    cmpl $0x0EBB0EBB, %ebp
    jne 1f
    movl $1, %ecx
1:
    movl %ecx, _balance_registers_kept
    movl _balance_esp_before, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

handoff_balance checked_hand_off(int argc, wchar_t** wargv) {
    const int result = balance_call(argc, wargv);
    return {true, balance_esp_after == balance_esp_before, balance_registers_kept == 1, result};
}

#else

handoff_balance checked_hand_off(int argc, wchar_t** wargv) {
    return {false, false, false, hand_off_to_application(argc, wargv)};
}

#endif
