// A small service description for the tests of the SOAP layer.
#pragma once

// Describes one service, Svc, whose two ports share a binding: SvcSoap spells out host, port and
// path, while Plain has an https location with neither port nor path. The three operations differ
// in what they state: Echo has its own action, style and bodies, Ping has an input body but no
// soap:operation, and Doc has a style of its own and no body. The part "both" stands in both Echo
// messages. Tests break copies by replacing the first occurrence of literal pieces such as "8123"
// or "tns:EchoOut" with fixed lengths, so an edit here must keep those pieces and their order.
inline constexpr char16_t kTestWsdl[] = uR"(<?xml version="1.0" encoding="utf-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:tns="urn:test" xmlns:o="urn:other"
    targetNamespace="urn:test">
  <message name="EchoIn">
    <part name="text" type="xsd:string"/>
    <part name="mode" type="tns:openMode"/>
    <part name="other" type="o:thing"/>
    <part name="both" type="xsd:string"/>
  </message>
  <message name="EchoOut">
    <part name="EchoResult" type="xsd:string"/>
    <part name="both" type="xsd:string"/>
  </message>
  <message name="Empty"/>
  <portType name="SvcPort">
    <operation name="Echo"><input message="tns:EchoIn"/><output message="tns:EchoOut"/></operation>
    <operation name="Ping"><input message="tns:Empty"/><output message="tns:Empty"/></operation>
    <operation name="Doc"><input message="tns:Empty"/><output message="tns:Empty"/></operation>
  </portType>
  <binding name="SvcSoap" type="tns:SvcPort">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="rpc"/>
    <operation name="Echo">
      <soap:operation soapAction="urn:test/Echo" style="rpc"/>
      <input><soap:body use="encoded" namespace="urn:test" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></input>
      <output><soap:body use="encoded" namespace="urn:test" encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"/></output>
    </operation>
    <operation name="Ping">
      <input><soap:body use="encoded" namespace="urn:test"/></input>
    </operation>
    <operation name="Doc">
      <soap:operation soapAction="urn:test/Doc" style="document"/>
    </operation>
  </binding>
  <service name="Svc">
    <port name="SvcSoap" binding="tns:SvcSoap"><soap:address location="http://someHost:8123/a/b"/></port>
    <port name="Plain" binding="tns:SvcSoap"><soap:address location="https://h2"/></port>
  </service>
</definitions>
)";
