"""zobrix-sim run here, its output in the Frame a guest's run gives."""
import subprocess

from .frames import Frame


def sim_run(sim, machine_file, args):
    """The Frame of one zobrix-sim run on MACHINE_FILE, from the file's state."""
    proc = subprocess.run([sim, '--machine', machine_file, *args], capture_output=True, text=True)
    return Frame(proc.stdout, proc.stderr, proc.returncode)
