# ZOBRIX.COM's start-up.  DOS loads a .COM file at offset 0x100 of a
# segment of its own, right after the program segment prefix (PSP), and
# jumps there with CS = DS = ES = SS = that segment and SP near its top.
# The C++ code is 386 code (32-bit registers and addresses behind size
# prefixes) that needs no segment register changed: everything, stack
# included, lives in these 64 KiB.

	.code16
#include "is386.inc"
	.section .text.start, "ax"
	.globl _start
_start:
	JUMP_IF_BELOW_386 not386
	cld
	# 32-bit code addresses the stack through ESP, whose upper half DOS
	# leaves as it was.
	movzwl	%sp, %esp
	mov	$__bss_start, %di
	mov	$_end, %cx
	sub	%di, %cx
	xor	%al, %al
	rep stosb
	calll	dos_main
	# the exit status, in AL, becomes ERRORLEVEL
	mov	$0x4c, %ah
	int	$0x21

not386:
	mov	$no386, %dx
	mov	$0x09, %ah
	int	$0x21
	mov	$0x4c01, %ax
	int	$0x21

no386:	.ascii	"ZOBRIX needs a 386 or later processor.\r\n$"
