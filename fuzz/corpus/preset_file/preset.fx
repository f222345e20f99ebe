<?xml version="1.0" encoding="UTF-8"?>

<Preset name="Seed Preset" pack="User" product_version="9.34">
  <asset/>
  <QMVornelle numOfMods="6" numOfMetaMods="1" numOfMidiMods="0">
    <session/>
    <intPlugEnabled units="" QIndex="0" pitch_QIndex="1" value="1.0">
      <Automator/>
    </intPlugEnabled>
    <inNode>
      <Volume units="dB" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Volume>
      <Pan units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Pan>
      <Mute units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Mute>
      <Solo units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Solo>
    </inNode>
    <outNode>
      <Volume units="dB" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Volume>
      <Pan units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Pan>
      <Mute units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Mute>
      <Solo units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Solo>
    </outNode>
    <mod0 modType="0"/>
    <mod1 modType="1" waveType="0" volume="1.0" pan="0.5" skew="0.0" blepOvertoneDepth="50.0"
          phaseAngleTarget="0.0" stereo="0" hardSync="1" toneOffset="0.0">
      <Freq units="Hz" QIndex="0" pitch_QIndex="1" value="0.9999999403953552">
        <Automator/>
      </Freq>
      <Amp units="%" QIndex="0" pitch_QIndex="1" value="50.0">
        <Automator/>
      </Amp>
      <Skew units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Skew>
      <Phase units="&#176;" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Phase>
      <Offset units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Offset>
      <Range units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </Range>
      <Sync units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Sync>
    </mod1>
    <mod2 modType="2" envRange_min="-60.0" envRange_max="0.0">
      <Attack units="ms" QIndex="0" pitch_QIndex="1" value="108.5463256835938">
        <Automator/>
      </Attack>
      <Release units="ms" QIndex="0" pitch_QIndex="1" value="500.0">
        <Automator/>
      </Release>
      <AttackSlope units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </AttackSlope>
      <ReleaseSlope units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </ReleaseSlope>
      <Hold units="ms" QIndex="0" pitch_QIndex="1" value="1.905661582946777">
        <Automator/>
      </Hold>
      <Range units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </Range>
      <Sync units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Sync>
    </mod2>
    <mod3 modType="3" triggerLevel="0.5">
      <Attack units="ms" QIndex="0" pitch_QIndex="1" value="108.5463256835938">
        <Automator/>
      </Attack>
      <Decay units="ms" QIndex="0" pitch_QIndex="1" value="90.47163391113281">
        <Automator/>
      </Decay>
      <Sustain units="%" QIndex="0" pitch_QIndex="1" value="50.0">
        <Automator/>
      </Sustain>
      <Release units="ms" QIndex="0" pitch_QIndex="1" value="500.0">
        <Automator/>
      </Release>
      <AttackSlope units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </AttackSlope>
      <DecaySlope units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </DecaySlope>
      <ReleaseSlope units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </ReleaseSlope>
      <Range units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </Range>
      <Sync units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Sync>
    </mod3>
    <mod4 modType="4" autoData="0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000">
      <Steps units="" QIndex="0" pitch_QIndex="1" value="16.0">
        <Automator/>
      </Steps>
      <Shape units="" QIndex="0" pitch_QIndex="1" value="4.0">
        <Automator/>
      </Shape>
      <Skew units="%" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Skew>
      <Dest units="" QIndex="0" pitch_QIndex="1" value="5.0">
        <Automator/>
      </Dest>
      <Amt units="%" QIndex="0" pitch_QIndex="1" value="100.0">
        <Automator/>
      </Amt>
      <Length units="" QIndex="3" pitch_QIndex="1" value="0.9999999403953552">
        <Automator/>
      </Length>
      <Range units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </Range>
      <Sync units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Sync>
    </mod4>
    <mod5 modType="6">
      <Rate units="ms" QIndex="0" pitch_QIndex="1" value="1000.0">
        <Automator/>
      </Rate>
      <Depth units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </Depth>
      <LoopMode units="" QIndex="0" pitch_QIndex="1" value="1.0">
        <Automator/>
      </LoopMode>
      <Sync units="" QIndex="0" pitch_QIndex="1" value="0.0">
        <Automator/>
      </Sync>
      <curve numPts="2" windowLength="1.0">
        <pt0 x="0.0" y="0.0" active="0" curve_x="0.5" curve_y="0.5" curveType="1"/>
        <pt1 x="1.0" y="1.0" active="0" curve_x="0.5" curve_y="0.5" curveType="1"/>
      </curve>
    </mod5>
    <metaMod0 modType="5"/>
    <LPPlayer scale="2741" baseNote="48"/>
  </QMVornelle>
</Preset>
