"""What `make demo` runs: the module's version, then the tokens of a bundled sample."""
import _quarnel

print("quarnel", _quarnel.__version__)
