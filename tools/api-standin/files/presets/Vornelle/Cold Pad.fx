<?xml version="1.0" encoding="UTF-8"?>

<Preset name="Cold Pad" pack="Pads" product_name="Vornelle" product_version="9.34">
  <asset/>
  <session cutoff="0.75"/>
</Preset>
