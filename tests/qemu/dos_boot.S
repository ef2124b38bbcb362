# The boot image of the real-mode QEMU test (check_dos.py): a test
# fixture, not a DOS.  SeaBIOS sets the PCI bus up as a PC's BIOS does
# before DOS and boots this sector; it loads the rest of the fixture,
# ZOBRIX.COM and a list of command lines from the disk, and runs
# ZOBRIX.COM once for each line, each time a fresh copy with a program
# segment prefix holding the line's command tail, in the one boot, so
# that what a run writes into the machine is there for the next.
#
# Disk layout (check_dos.py writes it): this fixture in sectors 0-7,
# ZOBRIX.COM from sector 8 (127 sectors), the command lines from sector
# 135 (64 sectors): "NAME TAIL\n" each, the list ended by a NUL.  The
# tail is the rest of the line, its leading blank included, as DOS gives it.
# Sectors 199-202, the watch: a word N, a word the timer's divisor, then
# N pairs of dwords, a register's CONFIG_ADDRESS and the mask of the bits
# that count in it; N = 0 for none.
#
# Its own output and ZOBRIX.COM's standard output go to QEMU's debug
# console (port 0xE9), framed as tests/harness/guest.sh frames the runs
# of the Linux guest:
#   @@ZBX@@ BEGIN NAME
#   ...standard output...
#   @@ZBX@@ STDERR NAME
#   ...standard error, kept until the run ends...
#   @@ZBX@@ END NAME STATUS
# and "@@ZBX@@ DONE" after the last, when it halts for the harness to
# look at the machine.  Interrupts stay off while ZOBRIX.COM runs: every
# port access in a run is the program's, or the fixture's output.
#
# With a watch, the timer instead interrupts the runs at the rate its
# divisor gives (1193182 Hz / divisor), and on each tick a handler reads
# the watched registers, as a resident driver that owns a card might:
# CONFIG_ADDRESS saved, each register read, CONFIG_ADDRESS put back.  A
# tick that finds one of them other than the firmware left it (read before
# the first run), in the bits its mask keeps, came while the program had
# a window register at all ones (or at the address bits that the card
# keeps of them), a command register with the decoding off, or a register
# half written.  After each run's END line:
#   @@ZBX@@ TICKS NAME TICKS TICKS-THAT-FOUND-ONE-CHANGED
#
# The DOS calls answered, with interrupt 21h: 40h write (handle 1 to the
# debug console, handle 2 into the buffer), 30h version (5.0), 4Ch exit.
# Any other ends the boot with "@@ZBX@@ UNANSWERED DOS CALL".

	.code16
	.set	COM_SEG, 0x1000		# the pristine copy of ZOBRIX.COM
	.set	LIST_SEG, 0x2000	# the command lines
	.set	ERR_SEG, 0x2800		# standard error of the current run
	.set	ERR_MAX, 0x1000
	.set	PSP_SEG, 0x3000		# where each run's copy runs
	.set	COM_MAX, 0xff00
	.set	OUT_PORT, 0xe9
	.set	STACK, 0x7c00
	.set	WATCH, 0x8c00		# the watch, after the fixture
	.set	WATCH_SECTORS, 4
	# after it, the firmware's values of the watched registers
	.set	WATCHED_VALUES, WATCH + WATCH_SECTORS * 512
	.set	TIMER_IRQ_VECTOR, 8	# IRQ 0, where the BIOS puts it
	.set	PIC_MASK, 0x21
	.set	PIC_COMMAND, 0x20
	.set	PIC_EOI, 0x20
	.set	PIT_CONTROL, 0x43
	.set	PIT_COUNTER0, 0x40
	.set	PIT_RATE, 0x34		# counter 0, low byte then high, mode 2
	.set	CONFIG_ADDRESS, 0xcf8
	.set	CONFIG_DATA, 0xcfc

	.section .text
	.globl	_start
_start:
	cli
	xor	%ax, %ax
	mov	%ax, %ds
	mov	%ax, %es
	mov	%ax, %ss
	mov	$STACK, %sp
	ljmp	$0, $1f
1:	mov	%dl, boot_drive
	mov	$reads, %si
2:	mov	boot_drive, %dl
	mov	$0x42, %ah
	int	$0x13
	jc	disk_error
	add	$16, %si
	cmp	$reads_end, %si
	jb	2b
	jmp	run_all

disk_error:
	mov	$msg_disk, %si
	call	print
halt:
	cli
	hlt
	jmp	halt

# print: the NUL-terminated string at DS:SI on the debug console
print:
	lodsb
	test	%al, %al
	jz	1f
	out	%al, $OUT_PORT
	jmp	print
1:	ret

# The disk reads (int 13h extended read packets): the rest of the
# fixture, ZOBRIX.COM, the command lines.
reads:
	.byte	16, 0
	.word	7, 0x7e00, 0
	.quad	1
	.byte	16, 0
	.word	127, 0, COM_SEG
	.quad	8
	.byte	16, 0
	.word	64, 0, LIST_SEG
	.quad	135
	.byte	16, 0
	.word	WATCH_SECTORS, WATCH, 0
	.quad	199
reads_end:
boot_drive:
	.byte	0
msg_disk:
	.asciz	"@@ZBX@@ DISK READ FAILED\n"

	.org	510
	.word	0xaa55

# --- sectors 1-7 ---

run_all:
	cli
	movw	$int21, 0x21 * 4
	movw	$0, 0x21 * 4 + 2
	mov	$environment, %ax
	shr	$4, %ax
	mov	%ax, env_seg
	mov	WATCH, %cx
	jcxz	next_line
	mov	$WATCH + 4, %si
	mov	$WATCHED_VALUES, %di
1:	lodsl
	mov	$CONFIG_ADDRESS, %dx
	out	%eax, %dx
	mov	$CONFIG_DATA, %dx
	in	%dx, %eax
	stosl
	add	$4, %si			# past the mask
	loop	1b
	xor	%eax, %eax
	mov	$CONFIG_ADDRESS, %dx
	out	%eax, %dx
	movw	$tick, TIMER_IRQ_VECTOR * 4
	movw	$0, TIMER_IRQ_VECTOR * 4 + 2
	mov	$PIT_RATE, %al
	out	%al, $PIT_CONTROL
	mov	WATCH + 2, %ax
	out	%al, $PIT_COUNTER0
	mov	%ah, %al
	out	%al, $PIT_COUNTER0
	in	$PIC_MASK, %al
	and	$0xfe, %al
	out	%al, $PIC_MASK

# One command line: its name, the program segment prefix, a fresh copy.
next_line:
	xor	%ax, %ax
	mov	%ax, %ds
	mov	%ax, %es
	mov	%ax, %ss
	mov	$STACK, %sp
	mov	$LIST_SEG, %ax
	mov	%ax, %fs
	mov	list_pos, %si
	cmpb	$0, %fs:(%si)
	je	all_done
	mov	$name, %di
1:	mov	%fs:(%si), %al
	cmp	$' ', %al
	je	2f
	cmp	$'\n', %al
	je	2f
	stosb
	inc	%si
	jmp	1b
2:	movb	$0, (%di)

	# The program segment prefix: INT 20h at its start as DOS puts it,
	# the environment's segment at 2Ch, the tail's length at 80h and
	# the tail from 81h, ended by a carriage return.
	mov	$PSP_SEG, %ax
	mov	%ax, %es
	xor	%di, %di
	xor	%ax, %ax
	mov	$128, %cx
	rep stosw
	movw	$0x20cd, %es:0
	mov	env_seg, %ax
	mov	%ax, %es:0x2c
	mov	$0x81, %di
3:	mov	%fs:(%si), %al
	inc	%si
	cmp	$'\n', %al
	je	4f
	stosb
	jmp	3b
4:	mov	%si, list_pos
	movb	$'\r', %es:(%di)
	mov	%di, %ax
	sub	$0x81, %ax
	mov	%al, %es:0x80
	movw	$0, err_len

	mov	$msg_begin, %si
	call	print
	call	print_name_nl

	# A fresh copy of the program, so that no run sees what an earlier
	# one left in its variables.
	push	%ds
	mov	$COM_SEG, %ax
	mov	%ax, %ds
	xor	%si, %si
	mov	$0x100, %di
	mov	$COM_MAX / 4, %cx
	rep movsl
	pop	%ds

	# Started as DOS starts a .COM: every segment register on the
	# program segment prefix, a zero word on the stack; the upper half
	# of ESP holds what it happens to, here something the program must
	# clear before it addresses its stack through ESP.
	movl	$0, ticks
	movl	$0, ticks_changed
	cmpw	$0, WATCH
	je	1f
	sti
1:	mov	$PSP_SEG, %ax
	mov	%ax, %ds
	mov	%ax, %es
	mov	%ax, %ss
	mov	$0x5a5afffe, %esp
	pushw	$0
	pushw	$PSP_SEG
	pushw	$0x100
	lret

all_done:
	mov	$msg_done, %si
	call	print
	jmp	halt

# print_name_nl: the current line's name and a line end
print_name_nl:
	mov	$name, %si
	call	print
	mov	$'\n', %al
	out	%al, $OUT_PORT
	ret

int21:
	cmp	$0x40, %ah
	je	dos_write
	cmp	$0x30, %ah
	je	dos_version
	cmp	$0x4c, %ah
	je	dos_exit
	xor	%ax, %ax
	mov	%ax, %ds
	mov	$msg_unanswered, %si
	call	print
	jmp	halt

dos_version:
	mov	$0x0005, %ax
	xor	%bx, %bx
	xor	%cx, %cx
	iret

# Write CX bytes from DS:DX to handle BX; AX the count written.
dos_write:
	push	%si
	push	%di
	push	%cx
	push	%dx
	push	%es
	mov	%dx, %si
	cmp	$1, %bx
	je	1f
	cmp	$2, %bx
	je	2f
	pop	%es
	pop	%dx
	pop	%cx
	pop	%di
	pop	%si
	mov	$6, %ax			# invalid handle
	jmp	return_carry
1:	mov	$OUT_PORT, %dx
	rep outsb
	jmp	3f
2:	mov	$ERR_SEG, %ax
	mov	%ax, %es
	mov	%cs:err_len, %di
	mov	$ERR_MAX, %ax
	sub	%di, %ax
	cmp	%ax, %cx
	jbe	4f
	mov	%ax, %cx
4:	rep movsb
	mov	%di, %cs:err_len
3:	pop	%es
	pop	%dx
	pop	%cx
	pop	%di
	pop	%si
	mov	%cx, %ax
	push	%bp
	mov	%sp, %bp
	andb	$0xfe, 6(%bp)		# carry clear in the caller's flags
	pop	%bp
	iret

# The caller's flags as they were, its interrupt flag included, but for
# the carry, set.
return_carry:
	push	%bp
	mov	%sp, %bp
	orb	$1, 6(%bp)
	pop	%bp
	iret

# Exit with status AL: the rest of the frame, then the next line.
dos_exit:
	xor	%bx, %bx
	mov	%bx, %ds
	mov	%bx, %ss
	mov	$STACK, %sp
	mov	%al, status
	mov	$msg_stderr, %si
	call	print
	call	print_name_nl
	push	%ds
	mov	$ERR_SEG, %ax
	mov	%ax, %ds
	xor	%si, %si
	mov	%cs:err_len, %cx
	mov	$OUT_PORT, %dx
	rep outsb
	pop	%ds
	mov	$msg_end, %si
	call	print
	mov	$name, %si
	call	print
	movzbl	status, %eax
	call	print_number
	mov	$'\n', %al
	out	%al, $OUT_PORT
	cmpw	$0, WATCH
	je	next_line
	mov	$msg_ticks, %si
	call	print
	mov	$name, %si
	call	print
	mov	ticks, %eax
	call	print_number
	mov	ticks_changed, %eax
	call	print_number
	mov	$'\n', %al
	out	%al, $OUT_PORT
	jmp	next_line

# print_number: a blank and EAX in decimal
print_number:
	push	%eax
	mov	$' ', %al
	out	%al, $OUT_PORT
	pop	%eax
	mov	$10, %ebx
	xor	%cx, %cx
1:	xor	%edx, %edx
	div	%ebx
	push	%dx
	inc	%cx
	test	%eax, %eax
	jnz	1b
2:	pop	%ax
	add	$'0', %al
	out	%al, $OUT_PORT
	loop	2b
	ret

# The timer's interrupt under a watch: the watched registers read as a
# well-behaved driver reads them, CONFIG_ADDRESS put back as it was.
tick:
	pushal
	push	%ds
	cld
	xor	%ax, %ax
	mov	%ax, %ds
	incl	ticks
	mov	$CONFIG_ADDRESS, %dx
	in	%dx, %eax
	push	%eax
	mov	$WATCH + 4, %si
	mov	$WATCHED_VALUES, %di
	mov	WATCH, %cx
	xor	%ebx, %ebx
1:	lodsl
	mov	$CONFIG_ADDRESS, %dx
	out	%eax, %dx
	mov	$CONFIG_DATA, %dx
	in	%dx, %eax
	xor	(%di), %eax
	and	(%si), %eax		# the bits its mask keeps
	jz	2f
	mov	$1, %ebx
2:	add	$4, %si
	add	$4, %di
	loop	1b
	add	%ebx, ticks_changed
	pop	%eax
	mov	$CONFIG_ADDRESS, %dx
	out	%eax, %dx
	mov	$PIC_EOI, %al
	out	%al, $PIC_COMMAND
	pop	%ds
	popal
	iret

msg_begin:
	.asciz	"@@ZBX@@ BEGIN "
msg_stderr:
	.asciz	"@@ZBX@@ STDERR "
msg_end:
	.asciz	"@@ZBX@@ END "
msg_done:
	.asciz	"@@ZBX@@ DONE\n"
msg_ticks:
	.asciz	"@@ZBX@@ TICKS "
msg_unanswered:
	.asciz	"@@ZBX@@ UNANSWERED DOS CALL\n"
list_pos:
	.word	0
env_seg:
	.word	0
err_len:
	.word	0
status:
	.byte	0
	.balign	4
ticks:
	.long	0
ticks_changed:
	.long	0
name:
	.fill	64

# The environment DOS 3 and later give a program: its variables, an
# empty one, the count of strings that follow, the program's path.
	.balign	16
environment:
	.ascii	"COMSPEC=A:\\COMMAND.COM\0"
	.ascii	"PATH=A:\\\0"
	.byte	0
	.word	1
	.asciz	"A:\\ZOBRIX.COM"

	.org	8 * 512
