/*
 * Holds the plug-in's static self-description as three XML texts and hands each out as a shared
 * string. The factory text gives the plug-in's identity and general abilities, the effect text
 * declares its clips and parameters, and the layout text arranges those same parameters in groups.
 * Nothing here parses the XML or checks one text against another, so the names that tie them
 * together have to be kept in step by hand. The effect name 'Vantage' stands in all three, and a
 * parameter in the layout is found by the name it was given in the effect text.
 */
#include "kvVantageDescription.h"

namespace Halden {
namespace Vantage {

// The same word is typed out again as the group attribute in kFactory. A raw literal cannot draw
// on this constant, so a new group name has to be put in both places. The pointer is set by
// constant initialisation, which means it can already be read while static constructors in other
// files run. The second const makes the pointer itself constant, and a constant at namespace scope
// has internal linkage unless an extern declaration came before it. Other files can therefore link
// to this name only if such a declaration is visible here.
const char* const kPluginGroup = "Vantage";

namespace {

// The bit-depth list ends with a blank; the reader splits on white space, so
// no fourth entry comes of it.
const char* const kFactory = R"(<factory
  fieldRenderTwiceAlways='true'
  group='Vantage'
  name='Vantage'
  contexts='filter'
  components='colour'
  label='Vantage'
  hasOverlay='true'
  versionMinor='0'
  sequentialRender='true'
  supportsTiles='false'
  versionMajor='1'
  bitdepths='8 16 float '
  temporalAccess='true'
/>
)";

// Attribute names are read without regard to case, so isSourceclip and
// scriptname read as their usual forms; of the mask clip's two planes
// attributes the later one holds.
const char* const kEffect = R"(<effect name='Vantage'>
  <description>Vantage is a matchmoving plug-in for AE.

- Track Features seeds and tracks a set of points

- Solve Camera, after setting initial parameters, analyses the tracks and construct an internal representation of the scene

- Create Scene adds an AE camera and Null to the comp

Additional options such as ground plane settings, null and solid creation and track tuning are available via the in-viewer menu.    </description>
  <clipset>
    <clip name='source' isSourceclip='true' label='Source' shortLabel='Src' cropping='none' optional='false' description='The sequence to be analysed for camera motion.'/>
    <clip name='mask' clipplanes='true' clipPlanes='mask' description='Matte to ignore a given region.' fields='single' label='Matte' cropping='none' maskComponentChoiceParam='maskComponent' optional='true' fallback='source' temporalAccess='false'/>
  </clipset>
  <paramset>
    <choice name='analysisRange' label='Analysis Range' description='The range of frames to analyse.' default='Source Clip Range' animatable='false' significant='false' scriptName='range'>
      <option value='0' label='Source Clip Range'/>
      <option value='1' label='Specified Range'/>
    </choice>
    <timepos name='analysisStart' label='Analysis Start' description='Frame to start analysis from when Analysis Range is set to Specified Range.' default='0' visualMin='0' visualMax='1000' animatable='false' enabled='false' significant='false' scriptName='start'/>
    <timepos name='analysisStop' label='Analysis Stop' description='Frame to stop analysis at when Analysis Range is set to Specified Range.' default='100' visualMin='0' visualMax='1000' animatable='false' enabled='false' significant='false' scriptname='stop'/>
    <choice name='displayType' label='Display' description='What to show.' default='Tracks' animatable='false' significant='false' scriptName='display'>
      <option value='0' label='Tracks'/>
      <option value='1' label='Track Quality'/>
      <option value='2' label='Point Quality'/>
    </choice>
    <bool name='lineSelectable' label='Allow Line Selection' description='When on, you will be able to select trackers by hovering over their lines' default='false' enabled='false' scriptName='lineSelectable'/>
    <bool name='keyframePointsOnly' label='View Keyframe Points Only' description='Switch the 3D display to show points from the keyframe solve only.' default='false' enabled='false' significant='false' scriptName='keyframePointsOnly'/>
    <bool name='renderAnalysis' label='Render During Analysis' description='If on, this causes the viewer to update and render the result of analysis at each frame.' default='false' significant='false' secret='true' scriptName='renderOn'/>
    <pushbutton name='trackFeatures' label='Track Features' description='Track a set of features that are detected in the input sequence. Set the feature detection and tracking parameters under the Tracking tab.'/>
    <pushbutton name='solveCamera' label='Solve Camera' description='Calculate a fixed 3D point for each feature track and the relative position, orientation and focal length of the camera. Set the known camera parameters under the Solver tab.'/>
    <pushbutton name='createScene' label='Create Scene' description='Create a Scene node with a Camera and PointCloud linked to the camera solve.'/>
    <pushbutton name='toggle2D3D' label='Toggle 2D/3D' description='Toggle 2D view/3D view.'/>
    <choice name='toggle2D3DSelect' label='Current View' description='Current display mode' default='2D View' significant='true' secret='true'>
      <option value='0' label='2D View'/>
      <option value='1' label='3D View'/>
    </choice>
    <int name='numberFeatures' label='Number of Features' description='Set the number of features to detect for tracking. Increasing the number of features will help in shots that are difficult to solve.' default='150' min='0' visualMin='50' visualMax='300'/>
    <double name='featureThreshold' label='Detection Threshold' description='A high value selects prominent points. A low value selects points that are distinct in a local region. Using a low threshold to spread tracks out can produce a more accurate solve.' default='0.1' min='0.0' max='1.0' visualMin='0.0' visualMax='1.0'/>
    <int name='featureSeparation' label='Feature Separation' description='Set a required feature separation to force feature tracks to cover the image. Reduce separation when increasing the number of features to track.' default='12' min='0' max='100' visualMin='0' visualMax='100'/>
    <bool name='previewFeatures' label='Preview Features' description='Preview feature detection to check that features will cover the image.' default='true' significant='false' scriptName='previewFeatures'/>
    <double name='matchThreshold' label='Track Threshold' description='Set the threshold to terminate a feature track. Reducing the threshold makes tracking more tolerant to image changes and produces longer tracks.' default='0.7' min='0.0' max='1.0' visualMin='0.0' visualMax='1.0'/>
    <double name='smoothnessThreshold' label='Track Smoothness' description='Set the threshold for smooth track generation. Increase the threshold to remove tracks that glitch over time. Use smoothness to prevent poor tracks in complex sequences.' default='0.1' min='0.0' max='1.0' visualMin='0.0' visualMax='1.0'/>
    <double name='consistencyThreshold' label='Track Consistency' description='Set the threshold for consistent track generation. Increase the threshold to ensure track motion is locally consistent. Use consistency to prevent poor tracks in complex sequences.' default='0.0' min='0.0' max='1.0' visualMin='0.0' visualMax='1.0'/>
    <choice name='trackValidation' label='Track Validation' description='Set the method to validate feature tracks.' default='Free Camera' animatable='false' significant='false' scriptName='trackValidation'>
      <option value='0' label='None'/>
      <option value='1' label='Rotating Camera'/>
      <option value='2' label='Free Camera'/>
    </choice>
    <choice name='focalLengthType' label='Focal Length Type' description='Set the focal length type to solve.' default='Unknown Constant' animatable='false' scriptName='focalLengthType'>
      <option value='0' label='Known'/>
      <option value='1' label='Approximate Varying'/>
      <option value='2' label='Approximate Constant'/>
      <option value='3' label='Unknown Varying'/>
      <option value='4' label='Unknown Constant'/>
    </choice>
    <choice name='filmBackUnits' label='Units' description='Set the units for the film back and focal length.' default='mm' animatable='false' scriptName='filmBackUnits'>
      <option value='0' label='mm'/>
      <option value='1' label='inches'/>
    </choice>
    <double name='knownFocalLength' label='Focal Length' description='Set the focal length for a Known or Approximate focal length solve. The units must match the units for the film back.' default='50.0' min='0.0' visualMin='0.0' visualMax='50.0' enabled='false'/>
    <double name='filmBackSizeXInMM' default='36' min='1' max='5000' secret='true'/>
    <double name='filmBackSizeYInMM' default='24' min='1' max='5000' secret='true'/>
    <double name='filmBackSizeX' label='Film Back Size X' description='Set the physical size of the film back.' default='36' min='1' max='5000' visualMin='1' visualMax='1000'/>
    <double name='filmBackSizeY' label='Film Back Size Y' description='Set the physical size of the film back.' default='24' min='1' max='5000' visualMin='1' visualMax='1000'/>
    <choice name='cameraMotion' label='Camera Motion' description='Set the type of camera solve.' default='Free Camera' animatable='false' scriptName='cameraMotion'>
      <option value='0' label='Rotation Only'/>
      <option value='1' label='Free Camera'/>
    </choice>
    <double name='keyframeSeparation' label='Keyframe Separation' description='Control the number of keyframes that are used in the solve. Reduce the separation in fast motion sequences for a more accurate solve.' default='0.3' min='0.0' max='1.0' visualMin='0.0' visualMax='1.0'/>
    <int name='rootKeyframe' label='Reference Frame' description='Manually set the first frame in the camera solve.' default='0' min='0' visualMin='0' visualMax='1000' enabled='false'/>
    <bool name='setRootframe' label='Set Reference Frame' description='Switch between automatic and manual reference frame selection.' default='false' scriptName='setRootframe'/>
    <choice name='accuracyType' label='Keyframe Accuracy' description='Set the accuracy required when solving keyframes.' default='Low' animatable='false' scriptName='accuracyType'>
      <option value='0' label='Low'/>
      <option value='1' label='Medium'/>
      <option value='2' label='High'/>
    </choice>
    <bool name='tripletInitialization' label='Three Frame Initialization' description='Switch to using 3 keyframes to start the camera solve. This can potentially correct a distorted solve.' default='false' scriptName='tripletInitialization'/>
    <choice name='lensDistortionType' label='Lens Distortion' description='Set the lens distortion for the solve.' default='No Lens Distortion' animatable='false' scriptName='lensDistortionType'>
      <option value='0' label='No Lens Distortion'/>
      <option value='1' label='Known Lens'/>
      <option value='2' label='Refine Known Lens'/>
      <option value='3' label='Unknown Lens'/>
    </choice>
    <choice name='lensType' label='Lens Type' description='Lens type.' default='Spherical' animatable='false' enabled='false' scriptName='lensType'>
      <option value='0' label='Spherical'/>
      <option value='1' label='Anamorphic'/>
    </choice>
    <double name='distortion1' label='Radial Distortion 1' description='Value of the first radial distortion parameter, proportional to r^2.' default='0.0' min='-10.0' max='1.0' visualMin='-0.3' visualMax='0.3' enabled='false'/>
    <double name='distortion2' label='Radial Distortion 2' description='Value of the first radial distortion parameter, proportional to r^4.' default='0.0' min='-10.0' max='1.0' visualMin='-0.1' visualMax='0.1' enabled='false'/>
    <double name='distortionCentreX' label='Distortion Centre X' description='Distortion centre of the lens.' default='0' min='-1000' max='1000' visualMin='-1000' visualMax='1000' enabled='false'/>
    <double name='distortionCentreY' label='Distortion Centre Y' description='Distortion centre of the lens.' default='0' min='-1000' max='1000' visualMin='-1000' visualMax='1000' enabled='false'/>
    <double name='anamorphicSqueeze' label='Anamorphic Squeeze' description='Anamorphic squeeze term (anamorphic lenses only).' default='1.0' min='0.01' max='1.0' visualMin='0.1' visualMax='1.0' enabled='false'/>
    <double name='asymmetricDistortionX' label='Asymmetric Distortion X' description='Distortion centre of the lens.' default='0.0' min='-1000.0' max='1000.0' visualMin='-1000.0' visualMax='1000.0' enabled='false'/>
    <double name='asymmetricDistortionY' label='Asymmetric Distortion Y' description='Distortion centre of the lens.' default='0.0' min='-1000.0' max='1000.0' visualMin='-1000.0' visualMax='1000.0' enabled='false'/>
    <bool name='undistort' label='Undistort' description='Undistort the source to match the camera solve.' default='false' enabled='false' scriptName='undistort'/>
    <int name='keyframe' label='Solve-Keyframe' description='Is the current frame one of the keyframes used in the solve' default='0' min='0' max='1' animatable='true' scriptName='keyframe'/>
    <double name='overallError' label='Solve-Overall Error' description='The total RMS error' default='0' scriptName='overallError'/>
    <double name='rmsErrorPerFrame' label='Solve-Per Frame Error-Avg' description='the root mean square reprojection error at each frame (in pixels)' default='0' animatable='true' scriptName='rmsErrorPerFrame'/>
    <double name='maxRMSErrorPerFrame' label='Solve-Per Track Error-Max' description='the maximum root mean square reprojection error calculated over the track lifetime at each frame (in pixels)' default='0' animatable='true' scriptName='maxRMSErrorPerFrame'/>
    <double name='maxErrorPerFrame' label='Solve-Per Frame Error-Max' description='the maximum reprojection error at each frame (in pixels)' default='0' animatable='true' scriptName='maxErrorPerFrame'/>
    <double name='marginErrorPerFrame' label='Solve-Margin of Error' description='the median reprojection error at each frame (in pixels)' default='0' animatable='true' scriptName='marginErrorPerFrame'/>
    <string name='serialData' label='DATA' description='Oh dear.' default='0' secret='true'/>
    <string name='serialDataVersion' label='serialDataVersion' default='0' significant='true' secret='true'/>
    <string name='renderFeatures' label='renderFeatures' description='Serialised features' secret='true'/>
    <string name='renderFeaturesVersion' label='renderFeaturesVersion' description='Serialised features timestamp' significant='true' secret='true'/>
    <string name='hostCameraName' label='Host Camera Name' description='To store the name of the camera used by Vantage.' secret='true'/>
    <string name='hostCameraParentName' label='Host Camera Parent Name' description='To store the name of the parent to the camera used by Vantage.' secret='true'/>
    <bool name='redistort' label='Redistort' description='Redistort the source.' default='false' animatable='false' scriptName='redistort'/>
    <double name='numTracks' label='Track-Points' description='Number of tracks in this frame.' default='0' animatable='true' scriptName='numTracks'/>
    <double name='minTrackLength' label='Track-Lifetime-Min' description='The smallest track length (in frames) in this frame' default='0' animatable='true' scriptName='minTrackLength'/>
    <double name='avgTrackLength' label='Track-Lifetime-Avg' description='The average track length (in frames) in this frame' default='0' animatable='true' scriptName='avgTrackLength'/>
    <double name='avgTrackDistance' label='Track-Distance-Avg' description='The average distance between a feature and its predecessor in the track' default='0' animatable='true' scriptName='avgTrackDistance'/>
    <double name='maxTrackDistance' label='Track-Distance-Max' description='The maximum distance between a feature and its predecessor in the track' default='0' animatable='true' scriptName='maxTrackDistance'/>
    <double name='minTrackLifetimeTh' label='Threshold-Track-Lifetime-Min' description='Tracks with lifetime values below this one will be marked as red and deleted when Delete Rejected is pressed.' default='0' id='101' scriptName='minTrackLifetimeTh'/>
    <double name='maxTrackDistanceTh' label='Threshold-Track-Distance-Max' description='Tracks with distance values above this one will be marked as red and deleted when Delete Rejected is pressed.' default='0' id='102' scriptName='maxTrackDistanceTh'/>
    <double name='maxSolvePerFrameErrorTh' label='Threshold-Solve-Frame Error-Max' description='Tracks with per frame error values above this one will be marked as red and deleted when Delete Rejected is pressed.' default='0' id='103' scriptName='maxSolvePerFrameErrorTh'/>
    <double name='maxSolvePerTrackErrorTh' label='Threshold-Solve-Track Error-Max' description='Tracks with per track error values above this one will be marked as red and deleted when Delete Rejected is pressed.' default='0' id='104' scriptName='maxSolvePerTrackErrorTh'/>
    <pushbutton name='deleteUnsolved' label='Delete Unsolved' description='Delete unsolved tracks.' id='105'/>
    <pushbutton name='deleteRejected' label='Delete Rejected' description='Delete rejected tracks.' id='106'/>
    <camera name='myCam' label='My Cam' secret='true'/>
    <choice name='maskComponent' label='Matte Source' description='Which component of the matte to use as a matte.' default='None' animatable='false'>
      <option value='Halden::MatteTypes::eNoMatte' label='None'/>
    </choice>
    <double name='scene_translate_x' label='Translate X' description='X Translation.' default='0.0' visualMin='-10000.0' visualMax='10000.0' secret='true'/>
    <double name='scene_translate_y' label='Translate Y' description='Y Translation.' default='0.0' visualMin='-10000.0' visualMax='10000.0' secret='true'/>
    <double name='scene_translate_z' label='Translate Z' description='Z Translation.' default='-1000.0' visualMin='-10000.0' visualMax='10000.0' secret='true'/>
    <angle name='scene_rotate_x' label='Rotate X' description='X Rotation.' default='0.0' secret='true'/>
    <angle name='scene_rotate_y' label='Rotate Y' description='Y Rotation.' default='0.0' secret='true'/>
    <angle name='scene_rotate_z' label='Rotate Z' description='Z Rotation.' default='0.0' secret='true'/>
    <double name='scene_scale' label='Uniform Scale' description='Uniform Scale.' default='1.0' visualMin='-100.0' visualMax='1.0' secret='true'/>
  </paramset>
</effect>
)";

// The layout order differs from the set's order on purpose: previewFeatures
// stays at the top level, the reference-frame switch precedes its frame,
// redistort joins the lens group. The film-back copies in millimetres have
// no place; the hidden parameters close the top level.
const char* const kLayout = R"(<effect name='Vantage'>
  <layout>
    <hierarchy>
      <param name='maskComponent'/>
      <param name='mask'/>
      <param name='analysisRange'/>
      <param name='analysisStart'/>
      <param name='analysisStop'/>
      <param name='displayType'/>
      <param name='lineSelectable'/>
      <param name='previewFeatures'/>
      <param name='keyframePointsOnly'/>
      <param name='renderAnalysis'/>
      <param name='trackFeatures'/>
      <param name='solveCamera'/>
      <param name='createScene'/>
      <param name='toggle2D3D'/>
      <param name='toggle2D3DSelect'/>
      <group name='trackingGroup' label='Tracking' isOpen='0'>
        <param name='numberFeatures'/>
        <param name='featureThreshold'/>
        <param name='featureSeparation'/>
        <param name='matchThreshold'/>
        <param name='smoothnessThreshold'/>
        <param name='consistencyThreshold'/>
        <param name='trackValidation'/>
      </group>
      <group name='solveGroup' label='Solve' isOpen='0'>
        <param name='focalLengthType'/>
        <param name='filmBackUnits'/>
        <param name='knownFocalLength'/>
        <param name='filmBackSizeX'/>
        <param name='filmBackSizeY'/>
        <param name='cameraMotion'/>
        <param name='keyframeSeparation'/>
        <param name='setRootframe'/>
        <param name='rootKeyframe'/>
        <param name='accuracyType'/>
        <param name='tripletInitialization'/>
      </group>
      <group name='lensGroup' label='Lens Distortion' isOpen='0'>
        <param name='lensDistortionType'/>
        <param name='lensType'/>
        <param name='distortion1'/>
        <param name='distortion2'/>
        <param name='distortionCentreX'/>
        <param name='distortionCentreY'/>
        <param name='anamorphicSqueeze'/>
        <param name='asymmetricDistortionX'/>
        <param name='asymmetricDistortionY'/>
        <param name='undistort'/>
        <param name='redistort'/>
      </group>
      <group name='stats' id='100' label='Refine' isOpen='0'>
        <param name='numTracks'/>
        <param name='minTrackLength'/>
        <param name='avgTrackLength'/>
        <param name='avgTrackDistance'/>
        <param name='maxTrackDistance'/>
        <param name='keyframe'/>
        <param name='overallError'/>
        <param name='marginErrorPerFrame'/>
        <param name='rmsErrorPerFrame'/>
        <param name='maxErrorPerFrame'/>
        <param name='maxRMSErrorPerFrame'/>
        <param name='minTrackLifetimeTh'/>
        <param name='maxTrackDistanceTh'/>
        <param name='maxSolvePerFrameErrorTh'/>
        <param name='maxSolvePerTrackErrorTh'/>
        <param name='deleteRejected'/>
        <param name='deleteUnsolved'/>
      </group>
      <param name='scene_translate_x'/>
      <param name='scene_translate_y'/>
      <param name='scene_translate_z'/>
      <param name='scene_rotate_x'/>
      <param name='scene_rotate_y'/>
      <param name='scene_rotate_z'/>
      <param name='scene_scale'/>
      <param name='myCam'/>
      <param name='serialData'/>
      <param name='serialDataVersion'/>
      <param name='renderFeatures'/>
      <param name='renderFeaturesVersion'/>
      <param name='hostCameraName'/>
      <param name='hostCameraParentName'/>
    </hierarchy>
  </layout>
</effect>
)";

}  // namespace

// Three attributes here, group, name and label, hold the same word but are separate settings:
// changing the label leaves the name that the effect and layout texts repeat as it was. The
// version is split in two attributes that are not next to each other, versionMajor='1' and
// versionMinor='0', together 1.0, so a version change means looking at both. temporalAccess is
// 'true' for the plug-in as a whole, while the mask clip in the effect text sets its own
// temporalAccess to 'false'; the two are set apart and a change to one does not carry over to the
// other.
const std::string& factoryDescriptionText() {
    // The string is built on the first call and kept until static destruction, so later calls cost
    // no copy. A local static also avoids trouble with initialisation order: a static constructor
    // in another file may call this and still get a finished string, since kFactory itself is a
    // constant pointer. The language makes the first call thread-safe, with a second thread
    // waiting for the first to finish. If the allocation throws, the string counts as not yet
    // built and the next call tries again. The other two functions work the same way.
    static const std::string text(kFactory);
    // Callers get a reference to the one shared object, so the reference and its c_str() stay
    // valid after the call, but should not be used from destructors that run after this string has
    // been destroyed at exit. The text begins with '<' straight after the opening parenthesis of
    // the literal, with no line break before the root element, and ends with a line break after
    // the closing tag.
    return text;
}

// The attributes in this text are set in single quotes for a reason beyond taste. A plain raw
// literal ends at the first closing parenthesis followed by a double quote, and several
// descriptions end in a parenthesis, such as '(in pixels)'. With double quotes around them the
// literal would stop in the middle of the parameter list. The price is that an apostrophe inside a
// description has to be written as an XML entity, as do an ampersand and a less-than sign. Line
// breaks and blank lines in the description element are part of the string as typed.
const std::string& effectDescriptionText() {
    // A choice names its default by option label, not by value: focalLengthType defaults to
    // 'Unknown Constant', which is the option with value 4. Rewording a label therefore means
    // changing the default with it. The numeric values run from 0 in list order, so a new option
    // put at the end leaves the existing numbers alone. Equal labels do not mean equal numbers:
    // 'Free Camera' is 2 in trackValidation but 1 in cameraMotion. maskComponent is the exception,
    // as its single option has a qualified name as its value; the mask clip refers to that
    // parameter through maskComponentChoiceParam.
    static const std::string text(kEffect);
    // The enabled='false' marks agree with the defaults of the controls they hang on, and give
    // just the starting state. analysisStart and analysisStop start disabled because analysisRange
    // starts at 'Source Clip Range', rootKeyframe because setRootframe starts off,
    // knownFocalLength because the focal length starts as unknown, and the distortion values
    // because the lens starts at 'No Lens Distortion'. If one of those defaults changes, the marks
    // need to change too. In the same way filmBackSizeX and filmBackSizeY share the defaults 36
    // and 24 with their hidden millimetre copies, which matches the default unit 'mm'.
    return text;
}

// Adding a parameter takes two edits, one in the effect text and one here. The effect text
// declares 76 parameters and the layout places 74 of them, the two left over being
// filmBackSizeXInMM and filmBackSizeYInMM. The mask entry is the odd one out, since it names a
// clip and not a parameter; the source clip has no entry. The root element is again an effect
// named 'Vantage', but it holds a layout element in place of the clipset and paramset, so the two
// texts are easy to mix up when editing.
const std::string& layoutDescriptionText() {
    // The id numbers are spread over two texts: the stats group here has 100, while the effect
    // text gives 101 to 104 to the four thresholds and 105 and 106 to the delete buttons. A new id
    // has to be checked against both. The ids do not set the order on screen, as deleteRejected
    // with 106 is placed before deleteUnsolved with 105. Group names such as trackingGroup and
    // lensGroup occur only in this text, whereas a param name has to match its declaration letter
    // for letter, as in scene_translate_x.
    static const std::string text(kLayout);
    // Placing a parameter does not make it visible, because that is set by secret='true' in the
    // effect text. renderAnalysis and toggle2D3DSelect are secret yet stand among the visible
    // entries at the top, so showing one of them takes no change here. The stats group mixes
    // values and controls: most of the measured ones are declared animatable because they differ
    // from frame to frame, while overallError is a single total for the solve and has no such
    // mark.
    return text;
}

}  // namespace Vantage
}  // namespace Halden
