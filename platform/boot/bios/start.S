# The program of the BIOS path, which boot_sector.S loads at offset 0 of
# a segment of its own and jumps to with the boot drive in DL.  As in
# ZOBRIX.COM the C++ code is 386 code that needs no segment register
# changed: code, data and stack share these 64 KiB.

	.code16
#include "is386.inc"
	.section .text.start, "ax"
	.globl	_start
_start:
	mov	%cs, %ax
	mov	%ax, %ds
	mov	%ax, %es
	cli
	mov	%ax, %ss
	mov	$0xfffc, %esp
	sti
	cld
	JUMP_IF_BELOW_386 not386
	# bios_main(drive)
	movzbl	%dl, %eax
	push	%eax
	mov	$__bss_start, %di
	mov	$_end, %cx
	sub	%di, %cx
	xor	%al, %al
	rep stosb
	calll	bios_main

not386:
	mov	$no386, %si
1:	lodsb
	test	%al, %al
	jz	2f
	mov	$0x0e, %ah
	mov	$0x0007, %bx
	int	$0x10
	jmp	1b
2:	hlt
	jmp	2b

no386:	.asciz	"ZOBRIX needs a 386 or later processor.\r\n"

# void bios_int(uint8_t n, BiosRegs *r): interrupt n with the general
# registers loaded from *r, which receives them back with the flags, at
# the offsets of BiosRegs in bios.h (eax 0, ebx 4, ecx 8, edx 12, esi 16,
# edi 20, the flags 24), which checks them.
# ES is this segment during the call, as the buffers the BIOS fills are
# ours, and again after it.  The number is patched into the INT
# instruction; the jump after the patch empties the prefetch queue, which
# a 386 or 486 would otherwise run the old byte from.
	.section .text.bios_int, "ax"
	.globl	bios_int
bios_int:
	pushal
	mov	36(%esp), %eax
	mov	%al, 2f + 1
	jmp	1f
1:	mov	40(%esp), %ebp
	mov	4(%ebp), %ebx
	mov	8(%ebp), %ecx
	mov	12(%ebp), %edx
	mov	16(%ebp), %esi
	mov	20(%ebp), %edi
	mov	(%ebp), %eax
	push	%ebp
2:	int	$0
	pop	%ebp
	pushfw
	popw	24(%ebp)
	mov	%eax, (%ebp)
	mov	%ebx, 4(%ebp)
	mov	%ecx, 8(%ebp)
	mov	%edx, 12(%ebp)
	mov	%esi, 16(%ebp)
	mov	%edi, 20(%ebp)
	mov	%ds, %ax
	mov	%ax, %es
	popal
	retl

# void triple_fault(void): an empty interrupt table, then an interrupt.
# The processor cannot reach a handler, nor one for that fault, and shuts
# down; where the chipset does not reset it then, it stays so.
	.section .text.triple_fault, "ax"
	.globl	triple_fault
triple_fault:
	lidtl	no_idt
	int3
1:	cli
	hlt
	jmp	1b

	.section .rodata.no_idt, "a"
no_idt:	.word	0
	.long	0
