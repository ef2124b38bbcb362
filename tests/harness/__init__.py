"""What the Python tests share, one fact in one place. The shell scripts
beside these modules are the shell tests' shared pieces (tests/README.md).

  tool    what the tool prints: banner, card lines, dump rows, register
          and window lines, the refused command lines; the window-line
          arithmetic, worked out here apart from the C++
  pci     what a device's registers read back after all ones, from its
          BARs or a bridge's register layout: the window lines to expect
  frames  the framed pieces of what a guest printed (out, err, status)
  sim     zobrix-sim run here, in the same frame
  lspci   lspci's hex rows, by domain, bus, device and function; the
          bridges' bus numbers of its verbose text
  options a harness's command line: machine, files, --keep
  guest   booting a Linux guest with guest.sh, its packages (install-deps.sh)
  sysfs   what a Linux guest's kernel reads of every function: snapshots of
          the configuration spaces, compared; the resources as regions
  qmp     QEMU started with a QMP monitor, and its account of the devices
  whole   the whole-machine switch /A against QMP's account: the functions
          its card lines must name in the scan's order, the window lines
          of each function's header layout
  trace   QEMU's trace of configuration accesses and port operations: the
          stretches between a guest's marks, what a whole-machine window
          listing may do there
  shell   OVMF's UEFI shell running a script, and its `pci` listing
  boot    zobrix.img booted by SeaBIOS or OVMF from a floppy or a stick,
          typed at over COM1 and the keyboard
  full_fat a FAT12 floppy with no room left (also a command:
          python3 -m harness.full_fat IMAGE)
  checks  running a harness's checks, and the checks several share
  reports the tool's output under firmware against Linux, and a report
          loaded as a machine against a guest's lspci capture
"""
