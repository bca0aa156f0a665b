# Filled by the connector work.
