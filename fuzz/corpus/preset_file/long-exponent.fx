<Preset name="Long Exponent" product_version="1e6974730000">
  <asset/>
  <QMVornelle numOfMods="0">
    <intPlugEnabled value="1e6974730000"/>
  </QMVornelle>
</Preset>
