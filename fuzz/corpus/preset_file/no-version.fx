<?xml version="1.0" encoding="UTF-8"?>
<Preset name="No Version" pack="User">
  <asset/>
  <QMVornelle numOfMods="0"/>
</Preset>
