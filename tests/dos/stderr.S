# STDERR.COM, a test fixture for DOSBox, whose shell redirects standard
# output only: runs ZOBRIX.COM with the command tail STDERR.COM received,
# standard error going to the file ERR.TXT, and exits with ZOBRIX.COM's
# exit status (255 when it cannot run it).  It does what a shell's "2>"
# does: forces handle 2 onto the file (DOS function 46h) before EXEC.

	.code16
	.section .text.start, "ax"
	.globl _start
_start:
	mov	$stack_top, %sp
	# A .COM owns all free memory; keep 4 KiB and give the rest back for
	# the program to run in.
	mov	$0x100, %bx
	mov	$0x4a, %ah
	int	$0x21
	jc	fail
	xor	%cx, %cx
	mov	$err_name, %dx
	mov	$0x3c, %ah
	int	$0x21
	jc	fail
	mov	%ax, %bx
	mov	$2, %cx
	mov	$0x46, %ah
	int	$0x21
	jc	fail
	mov	$0x3e, %ah
	int	$0x21
	mov	%cs, exec_block + 4
	mov	%cs, exec_block + 8
	mov	%cs, exec_block + 12
	mov	$prog_name, %dx
	mov	$exec_block, %bx
	mov	$0x4b00, %ax
	int	$0x21
	# DOS 2 kept no register across EXEC
	mov	%cs, %ax
	mov	%ax, %ds
	mov	%ax, %es
	mov	%ax, %ss
	mov	$stack_top, %sp
	jc	fail
	mov	$0x4d, %ah
	int	$0x21
	mov	$0x4c, %ah
	int	$0x21
fail:
	mov	$0x4cff, %ax
	int	$0x21

# EXEC's parameter block: a copy of our environment; our command tail and
# file control blocks (their segments filled in above).
exec_block:
	.word	0
	.word	0x80, 0
	.word	0x5c, 0
	.word	0x6c, 0
prog_name:
	.asciz	"ZOBRIX.COM"
err_name:
	.asciz	"ERR.TXT"

	.balign	2
	.fill	256
stack_top:
