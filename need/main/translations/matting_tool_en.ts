<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The window's English texts. The sources are the window's own texts, shown as they are under
     Chinese locales and the C locale; built into the program by CMake with Qt's lrelease. -->
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>matting tool</name>
    <message>
        <source>vedio</source>
        <translation>video</translation>
    </message>
    <message>
        <source>点击'Dir'选择视频</source>
        <translation>Click 'Dir' to choose a video; until then: inputs/input.mp4</translation>
    </message>
    <message>
        <source>点击'Dir'选择图片所在文件夹</source>
        <translation>Click 'Dir' to choose a folder of pictures; until then: inputs/</translation>
    </message>
    <message>
        <source>点击'Dir'选择保存位置</source>
        <translation>Click 'Dir' to choose where results go; until then: outputs/</translation>
    </message>
    <message>
        <source>模型一（仅支持图片处理）：处理速度较快，但效果较差.
请根据需求选择Model.</source>
        <translation>Model1 (this switch is for image jobs): faster, keeps people.
Choose the Model your pictures need.</translation>
    </message>
    <message>
        <source>模型二（仅支持图片处理）：处理速度较慢，但效果较好.
请根据需求选择Model.</source>
        <translation>Model2 (this switch is for image jobs): slower, keeps people and objects.
Choose the Model your pictures need.</translation>
    </message>
    <message>
        <source>开始运行...... 结果将保存在：</source>
        <translation>Running...... the results go to: </translation>
    </message>
    <message>
        <source>
停止运行请按【Close Run】</source>
        <translation>
Press [Close Run] to stop.</translation>
    </message>
    <message>
        <source>
无法启动任务进程：</source>
        <translation>
The job's process could not start: </translation>
    </message>
    <message>
        <source>请选择图片所在的文件夹</source>
        <translation>Choose the folder of pictures</translation>
    </message>
    <message>
        <source>请选择视频</source>
        <translation>Choose a video</translation>
    </message>
    <message>
        <source>请选择保存位置</source>
        <translation>Choose where to save the results</translation>
    </message>
    <message>
        <source>                当前为视频模式</source>
        <translation>                video mode is on</translation>
    </message>
    <message>
        <source>                当前为图片模式</source>
        <translation>                image mode is on</translation>
    </message>
    <message>
        <source>Thanks a lot！</source>
        <translation>Thanks a lot!</translation>
    </message>
</context>
</TS>
