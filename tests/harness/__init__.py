"""What the harnesses share, one fact in one place.

  tool    what the tool prints: banner, card lines, dump rows, register
          and window lines, the refused command lines; the window-line
          arithmetic, worked out here apart from the C++
  pci     what a device's registers read back after all ones, from its
          BARs or a bridge's register layout: the window lines to expect
  guest   guest.sh's frames, booting a Linux guest, zobrix-sim runs
  qmp     QEMU started with a QMP monitor, and its account of the devices
  checks  running a harness's checks, and the checks several share
  reports the tool's output under firmware against Linux, and a report
          loaded as a machine against a guest's lspci capture
"""
