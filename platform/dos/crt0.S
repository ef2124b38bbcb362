# ZOBRIX.COM's start-up.  DOS loads a .COM file at offset 0x100 of a
# segment of its own, right after the program segment prefix (PSP), and
# jumps there with CS = DS = ES = SS = that segment and SP near its top.
# The C++ code is 386 code (32-bit registers and addresses behind size
# prefixes) that needs no segment register changed: everything, stack
# included, lives in these 64 KiB.

	.code16
	.section .text.start, "ax"
	.globl _start
_start:
	# Below a 386 the C++ code would run as garbage: say so in 8086 code.
	# FLAGS bit 15 always reads 1 on an 8086 and 0 on a 386; bit 14 (NT)
	# cannot be set in real mode on a 286 and can on a 386, in virtual-8086
	# mode too, where IOPL (bits 12-13) is not the program's to change.
	pushf
	pop	%ax
	mov	%ax, %cx
	and	$0x3fff, %ax
	or	$0x4000, %ax
	push	%ax
	popf
	pushf
	pop	%ax
	push	%cx
	popf
	and	$0xc000, %ax
	cmp	$0x4000, %ax
	jne	not386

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
