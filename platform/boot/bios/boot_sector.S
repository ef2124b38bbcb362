# The first sector of zobrix.img, which a legacy BIOS loads at 0000:7C00
# and jumps to with the drive it booted from in DL: 00h as a floppy (or a
# USB stick in floppy emulation), 80h as a hard disk (a USB stick in
# hard-disk emulation, the image at its start as dd leaves it).
#
# The image is one FAT volume; the program (start.S and what it calls)
# fills the volume's reserved sectors, from sector 1 up to the first FAT.
# This sector loads them to STAGE2_SEG:0000 and jumps there with the drive
# in DL.  It reaches them as disk.cpp reaches every sector (the reasons are
# there): a floppy by cylinder, head and sector in the geometry of the
# volume's parameter block; a hard disk with the extended (LBA) calls
# where the BIOS has them, else in the BIOS's geometry (INT 13h 08h), else
# in the parameter block's.
#
# The bytes up to 3Eh are the BIOS parameter block of the volume, which
# mformat writes over the placeholder here.

	.code16
	.set	STAGE2_SEG, 0x1000
	# In the parameter block, where the BIOS loaded this sector: reserved
	# sectors, sectors per track, heads. FatBootSector in fat.h names the
	# block's fields; its static_asserts hold these three addresses.
	.set	BPB_RESERVED, 0x7c0e
	.set	BPB_SPT, 0x7c18
	.set	BPB_HEADS, 0x7c1a

	.section .text
	.globl	_start
_start:
	jmp	start
	nop
	.ascii	"ZOBRIX  "		# the name of the system that made the volume
	.org	0x3e
start:
	cli
	xor	%ax, %ax
	mov	%ax, %ds
	mov	%ax, %ss
	mov	$0x7c00, %sp
	ljmp	$0, $1f
1:	sti
	cld
	mov	%dl, drive
	mov	BPB_SPT, %ax
	mov	%ax, spt
	mov	BPB_HEADS, %ax
	mov	%ax, heads
	test	%dl, %dl
	jns	load			# a floppy: below 80h

	# The extended calls, where the BIOS has them with the packet interface.
	mov	$0x41, %ah
	mov	$0x55aa, %bx
	int	$0x13
	jc	bios_geometry
	cmp	$0xaa55, %bx
	jne	bios_geometry
	and	$1, %cl
	mov	%cl, lba_calls
	jnz	load

	# The BIOS's geometry, where it gives one (08h may change ES:DI).
bios_geometry:
	mov	$0x08, %ah
	mov	drive, %dl
	xor	%di, %di
	mov	%di, %es
	int	$0x13
	jc	load
	and	$0x3f, %cx
	jz	load
	mov	%cx, spt
	mov	%dh, %dl		# no 386 instruction before the program's check
	xor	%dh, %dh
	inc	%dx
	mov	%dx, heads

	# Sectors 1 up to the first FAT, one track's worth (or its rest) per
	# call: a floppy reads a whole track in one turn of the disk.
load:
	mov	BPB_RESERVED, %ax
	dec	%ax
	mov	%ax, left
next_read:
	mov	lba, %ax
	xor	%dx, %dx
	divw	spt			# AX = track, DX = sector in the track
	mov	spt, %cx
	sub	%dx, %cx
	cmp	left, %cx
	jbe	1f
	mov	left, %cx
1:	mov	%cx, count
	mov	%dl, %cl
	inc	%cl			# CHS sectors count from 1
	xor	%dx, %dx
	divw	heads			# AX = cylinder, DX = head
	mov	%dl, %dh
	mov	%al, %ch
	shl	$6, %ah
	or	%ah, %cl
	mov	$3, %bp			# tries
retry:
	mov	drive, %dl
	mov	$packet, %si
	mov	dest, %bx
	mov	%bx, %es
	xor	%bx, %bx
	mov	count, %al
	mov	$0x02, %ah
	cmpb	$0, lba_calls
	je	1f
	mov	$0x42, %ah
1:	pusha
	int	$0x13
	popa
	jnc	read_done
	pusha				# reset the drive, then try again
	xor	%ah, %ah
	int	$0x13
	popa
	dec	%bp
	jnz	retry
	mov	$msg_error, %si
	jmp	fail
read_done:
	mov	count, %ax
	add	%ax, lba
	sub	%ax, left
	shl	$5, %ax			# 512-byte sectors in paragraphs
	add	%ax, dest
	cmpw	$0, left
	jne	next_read

	mov	drive, %dl
	ljmp	$STAGE2_SEG, $0

# fail: the NUL-terminated message at DS:SI on the screen, then a halt.
fail:
	lodsb
	test	%al, %al
	jz	halt
	mov	$0x0e, %ah
	mov	$0x0007, %bx
	int	$0x10
	jmp	fail
halt:
	hlt
	jmp	halt

msg_error:
	.asciz	"ZOBRIX: the boot medium cannot be read.\r\n"

	# The extended read's packet: 16 bytes, the count, the buffer's
	# offset and segment, the first sector (64 bits).
packet:
	.byte	16, 0
count:	.word	0
	.word	0
dest:	.word	STAGE2_SEG
lba:	.quad	1

drive:	.byte	0
lba_calls:
	.byte	0
spt:	.word	0
heads:	.word	0
left:	.word	0

	.org	510
	.word	0xaa55
