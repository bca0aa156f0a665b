# Filled by the script interface work.
